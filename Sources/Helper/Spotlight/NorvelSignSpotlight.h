#ifndef NORVEL_SIGN_SPOTLIGHT_H
#define NORVEL_SIGN_SPOTLIGHT_H

/*
 * The binary contract between a desktop-search host and the Norvel Sign metadata importer: one
 * exported factory, an instance whose first field points at a table of entry points, and reference
 * counting that registers the instance with the host while it lives. The importer adds no
 * attributes; the helper program writes them onto the files itself.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A UUID in its 16 bytes, network order, passed by value. */
typedef struct NorvelUUIDBytes {
    uint8_t bytes[16];
} NorvelUUIDBytes;

typedef int32_t NorvelResult;

#define NORVEL_S_OK ((NorvelResult)0)
#define NORVEL_E_NOINTERFACE ((NorvelResult)0x80000004)

#define NORVEL_IMPORTER_TYPE_ID "8B08C4BF-415B-11D8-B3F9-0003936726FC"
#define NORVEL_IMPORTER_INTERFACE_ID "6EBC27C4-899C-11D8-84AE-0003936726FC"
#define NORVEL_UNKNOWN_INTERFACE_ID "00000000-0000-0000-C000-000000000046"
#define NORVEL_IMPORTER_FACTORY_ID "A7E24C10-5B91-4E3A-9C14-2F8D6A1B3E07"

/* The importer interface: the base interface's entries first, then the import entry. */
typedef struct NorvelImporterInterface {
    void* reserved;
    NorvelResult (*QueryInterface)(void* instance, NorvelUUIDBytes interfaceID, void** result);
    uint32_t (*AddRef)(void* instance);
    uint32_t (*Release)(void* instance);
    bool (*GetMetadataForFile)(void* instance, void* attributes, const char* contentType,
                               const char* path);
} NorvelImporterInterface;

/* A new instance with one reference when `typeID` is the importer type, else null. */
void* MetadataImporterPluginFactory(void* allocator, NorvelUUIDBytes typeID);

/*
 * Defined by the host, when it wants to know which factories have live instances (that keeps the
 * module loaded); the module calls them only when they exist.
 */
void NorvelPlugInAddInstanceForFactory(NorvelUUIDBytes factoryID);
void NorvelPlugInRemoveInstanceForFactory(NorvelUUIDBytes factoryID);

#ifdef __cplusplus
}
#endif

#endif
