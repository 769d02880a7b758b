/*
 * A desktop-search host in miniature: it loads the importer module the way a host does (dlopen,
 * the factory by name) and provides the registration hooks, counting their calls.
 */
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <uuid/uuid.h>

#include "NorvelSignSpotlight.h"

/* The counters are atomic because worker threads release the instance during the concurrent test,
   and a release can end in the unregistration hook. failures can stay a plain int, since CHECK is
   used on the main thread only. */
static atomic_int registrations;
static atomic_int unregistrations;
static int failures;

void NorvelPlugInAddInstanceForFactory(NorvelUUIDBytes factoryID)
{
    uuid_t expected;
    uuid_parse(NORVEL_IMPORTER_FACTORY_ID, expected);
    /* Counts only the importer's own factory ID, so a module that registers another one shows up
       as a wrong total in the checks. */
    if (uuid_compare(factoryID.bytes, expected) == 0) {
        atomic_fetch_add(&registrations, 1);
    }
}

void NorvelPlugInRemoveInstanceForFactory(NorvelUUIDBytes factoryID)
{
    uuid_t expected;
    uuid_parse(NORVEL_IMPORTER_FACTORY_ID, expected);
    if (uuid_compare(factoryID.bytes, expected) == 0) {
        atomic_fetch_add(&unregistrations, 1);
    }
}

/* A failed check is counted and the run goes on; main turns the total into the exit status. The
   condition is evaluated once, which matters because several checks call AddRef or Release inside
   it. */
#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);                \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

typedef void* (*Factory)(void*, NorvelUUIDBytes);

static NorvelUUIDBytes uuid(const char* text)
{
    NorvelUUIDBytes id;
    if (uuid_parse(text, id.bytes) != 0) {
        abort();
    }
    return id;
}

static const NorvelImporterInterface* table(void* instance)
{
    /* An instance starts with a pointer to its function table, as in COM, so the instance pointer
       is read as a pointer to that pointer. */
    return *(const NorvelImporterInterface* const*)instance;
}

/* The steps share one reference count and depend on their order: 1 from the factory, 3 after two
   queries, then 2, 3 by AddRef, 2, 1 and 0. This must run before the concurrent test, because it
   expects the hook counters to start at zero. */
static void testFactory(Factory factory)
{
    CHECK(factory(NULL, uuid(NORVEL_IMPORTER_INTERFACE_ID)) == NULL);
    CHECK(factory(NULL, uuid(NORVEL_IMPORTER_FACTORY_ID)) == NULL);
    CHECK(atomic_load(&registrations) == 0);

    void* instance = factory(NULL, uuid(NORVEL_IMPORTER_TYPE_ID));
    CHECK(instance != NULL);
    CHECK(atomic_load(&registrations) == 1);
    CHECK(table(instance)->reserved == NULL);

    void* result = NULL;
    CHECK(table(instance)->QueryInterface(instance, uuid(NORVEL_IMPORTER_INTERFACE_ID), &result) ==
          NORVEL_S_OK);
    CHECK(result == instance);
    CHECK(table(instance)->QueryInterface(instance, uuid(NORVEL_UNKNOWN_INTERFACE_ID), &result) ==
          NORVEL_S_OK);
    CHECK(result == instance);
    /* One from the factory, two from the queries. */
    CHECK(table(instance)->Release(instance) == 2);

    /* Set to a non-null value first, so that the check below shows the refused query clearing it.
       AddRef then returns 3, not 4, which shows that the refusal took no reference. */
    result = instance;
    CHECK(table(instance)->QueryInterface(instance, uuid(NORVEL_IMPORTER_TYPE_ID), &result) ==
          NORVEL_E_NOINTERFACE);
    CHECK(result == NULL);
    CHECK(table(instance)->AddRef(instance) == 3);
    CHECK(table(instance)->Release(instance) == 2);

    char attributes[8] = "intact";
    char path[] = "/tmp/signed.pdf";
    CHECK(!table(instance)->GetMetadataForFile(instance, attributes, "com.adobe.pdf", path));
    CHECK(strcmp(attributes, "intact") == 0 && strcmp(path, "/tmp/signed.pdf") == 0);

    CHECK(table(instance)->Release(instance) == 1);
    CHECK(atomic_load(&unregistrations) == 0);
    CHECK(table(instance)->Release(instance) == 0);
    CHECK(atomic_load(&unregistrations) == 1);
}

enum { threadCount = 8, pairsPerThread = 10000 };

static void* addAndRelease(void* instance)
{
    /* Each thread adds before it releases, so a correct count never drops below the one reference
       that the creating thread holds. */
    for (int i = 0; i < pairsPerThread; ++i) {
        table(instance)->AddRef(instance);
        table(instance)->Release(instance);
    }
    return NULL;
}

/* Concurrent pairs never free the instance early; the last release frees it exactly once. */
static void testConcurrentCounting(Factory factory)
{
    /* testFactory has already moved both counters, so the checks compare with these starting
       values. */
    int registered = atomic_load(&registrations);
    int unregistered = atomic_load(&unregistrations);
    void* instance = factory(NULL, uuid(NORVEL_IMPORTER_TYPE_ID));
    pthread_t threads[threadCount];
    for (int i = 0; i < threadCount; ++i) {
        pthread_create(&threads[i], NULL, addAndRelease, instance);
    }
    /* The final Release must wait for the joins: until then a thread may still be using the
       instance. */
    for (int i = 0; i < threadCount; ++i) {
        pthread_join(threads[i], NULL);
    }
    CHECK(atomic_load(&unregistrations) == unregistered);
    CHECK(table(instance)->Release(instance) == 0);
    CHECK(atomic_load(&registrations) == registered + 1);
    CHECK(atomic_load(&unregistrations) == unregistered + 1);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW makes an unresolved function, such as a missing hook, fail here with a message and
       not in the middle of a test. */
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    /* ISO C has no conversion from an object pointer to a function pointer; POSIX guarantees the
       representation, so the bits are copied. */
    void* symbol = dlsym(module, "MetadataImporterPluginFactory");
    Factory factory = NULL;
    memcpy(&factory, &symbol, sizeof factory);
    if (factory == NULL) {
        fprintf(stderr, "no factory: %s\n", dlerror());
        return 1;
    }
    testFactory(factory);
    testConcurrentCounting(factory);
    /* Comes after the last Release, since the functions in the instance's table belong to the
       module being unloaded. */
    dlclose(module);
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    puts("importer contract holds");
    return 0;
}
