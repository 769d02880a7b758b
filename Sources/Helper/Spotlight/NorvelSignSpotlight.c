/*
 * Gives a search host reference-counted importer instances. The factory checks the requested type,
 * makes an instance with a count of one and reports it to the host; a successful interface query
 * adds a reference to the same instance, and the release that drops the last one frees it and
 * reports that too. The host therefore owes one Release for the creation, for each successful
 * query and for each AddRef.
 */
#include "NorvelSignSpotlight.h"

#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

#include <uuid/uuid.h>

/* Weak, so that a host without them still loads the module. */
extern void NorvelPlugInAddInstanceForFactory(NorvelUUIDBytes factoryID) __attribute__((weak));
extern void NorvelPlugInRemoveInstanceForFactory(NorvelUUIDBytes factoryID) __attribute__((weak));

/* The table pointer must stay the first field, because the host finds the entry points through it
   without knowing the rest of the layout. */
typedef struct NorvelInstance {
    const NorvelImporterInterface* table;
    NorvelUUIDBytes factoryID;
    /* Hosts call AddRef and Release from several threads. */
    _Atomic uint32_t refCount;
} NorvelInstance;

static NorvelResult NorvelQueryInterface(void* instance, NorvelUUIDBytes interfaceID,
                                         void** result);
static uint32_t NorvelAddRef(void* instance);
static uint32_t NorvelRelease(void* instance);
static bool NorvelGetMetadataForFile(void* instance, void* attributes, const char* contentType,
                                     const char* path);

/* One constant table serves all instances; its order must match the fields of
   NorvelImporterInterface. */
static const NorvelImporterInterface gInterfaceFtbl = {
    NULL, NorvelQueryInterface, NorvelAddRef, NorvelRelease, NorvelGetMetadataForFile,
};

/* Text that does not parse as a UUID equals nothing. */
static bool equalsUUID(NorvelUUIDBytes id, const char* text)
{
    uuid_t expected;
    return uuid_parse(text, expected) == 0 && uuid_compare(id.bytes, expected) == 0;
}

void* MetadataImporterPluginFactory(void* allocator, NorvelUUIDBytes typeID)
{
    (void)allocator;
    if (!equalsUUID(typeID, NORVEL_IMPORTER_TYPE_ID)) {
        return NULL;
    }
    NorvelInstance* instance = malloc(sizeof *instance);
    if (instance == NULL) {
        return NULL;
    }
    instance->table = &gInterfaceFtbl;
    /* Done before the host is told of the instance, so a failure needs only the free. */
    if (uuid_parse(NORVEL_IMPORTER_FACTORY_ID, instance->factoryID.bytes) != 0) {
        free(instance);
        return NULL;
    }
    atomic_init(&instance->refCount, 1);
    /* A weak function that the host does not define has a null address. */
    if (NorvelPlugInAddInstanceForFactory != NULL) {
        NorvelPlugInAddInstanceForFactory(instance->factoryID);
    }
    return instance;
}

static NorvelResult NorvelQueryInterface(void* instance, NorvelUUIDBytes interfaceID, void** result)
{
    if (equalsUUID(interfaceID, NORVEL_IMPORTER_INTERFACE_ID) ||
        equalsUUID(interfaceID, NORVEL_UNKNOWN_INTERFACE_ID)) {
        ((NorvelInstance*)instance)->table->AddRef(instance);
        *result = instance;
        return NORVEL_S_OK;
    }
    *result = NULL;
    return NORVEL_E_NOINTERFACE;
}

static uint32_t NorvelAddRef(void* instance)
{
    /* The fetch returns the count before the addition, hence the plus one. */
    return atomic_fetch_add(&((NorvelInstance*)instance)->refCount, 1) + 1;
}

/* Never below zero, so that exactly one caller sees the count reach it and frees. */
static uint32_t NorvelRelease(void* instance)
{
    NorvelInstance* self = instance;
    uint32_t count = atomic_load(&self->refCount);
    do {
        if (count == 0) {
            return 0;
        }
    } while (!atomic_compare_exchange_weak(&self->refCount, &count, count - 1));
    if (count - 1 != 0) {
        return count - 1;
    }
    /* Copied out first, because the host call below needs it after the instance is freed. */
    NorvelUUIDBytes factoryID = self->factoryID;
    free(self);
    if (NorvelPlugInRemoveInstanceForFactory != NULL) {
        NorvelPlugInRemoveInstanceForFactory(factoryID);
    }
    return 0;
}

/* The helper program writes the signature attributes onto the files; nothing is added here. */
static bool NorvelGetMetadataForFile(void* instance, void* attributes, const char* contentType,
                                     const char* path)
{
    (void)instance;
    (void)attributes;
    (void)contentType;
    (void)path;
    return false;
}
