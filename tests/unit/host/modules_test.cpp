// Module loading by name: the module path, reference counts, entries, built-in modules and bad input.
#include <gtest/gtest.h>

#include <cstring>

#include "support/test_host.h"
#include "zeb/web.h"

namespace {

// Loads modules by name, through the numbered services and through the embedding functions, and
// follows the counters the host keeps for each one. Loading a module that is already in only adds
// a reference; dropping the last one counts as an unload, after which the next load runs the
// module's main again. Each test needs its own TestHost to be gone before the next begins, because
// a process can have only one host.
TEST(Modules, LoadByAnySpellingOfTheNameAndCountReferences) {
  TestHost host;
  HostRecord* record = host.load("ZEBHTTPU");
  ASSERT_NE(record, nullptr);
  ModuleHandle* a = nullptr;
  ModuleHandle* b = nullptr;
  ASSERT_EQ((hostCall<0, 85>(record, &a, "zebhttpu", LOAD_FLAGS, 1u, 0u, record->loadContext)), 0u);
  ASSERT_EQ((hostCall<0, 85>(record, &b, "ZEBHTTPU", LOAD_FLAGS, 1u, 0u, record->loadContext)), 0u);
  EXPECT_EQ(a, b);
  // Three references: one from host.load and one each for a and b. The module was already in, so
  // loads and main calls stay at 1.
  ZebModuleStats stats = host.moduleStats("zebhttpu");
  EXPECT_EQ(stats.references, 3u);
  EXPECT_EQ(stats.loads, 1u);
  EXPECT_EQ(stats.mainCalls, 1u);
  ModuleEntry entry = nullptr;
  ASSERT_EQ((hostCall<0, 81>(record, a, &entry)), 0u);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ((hostCall<1, 6>(record, entry)), 0u);
  // These two releases pair with the two loads above. The reference from host.load remains, so no
  // unload is counted.
  EXPECT_EQ((hostCall<0, 78>(record, a, 0u)), 0u);
  EXPECT_EQ((hostCall<0, 78>(record, b, 0u)), 0u);
  EXPECT_EQ(host.moduleStats("zebhttpu").references, 1u);
  EXPECT_EQ(host.moduleStats("zebhttpu").unloads, 0u);
}

TEST(Modules, TheEntryIsTheDescriptorsCreationRoutine) {
  TestHost host;
  ZebModule* module = nullptr;
  ASSERT_EQ(zebLoadModule(host.host(), "zebhttpu", &module), 0u);
  void (*entry)(void) = nullptr;
  ASSERT_EQ(zebModuleEntry(module, &entry), 0u);
  const ModuleImageInfo* image = zebModuleImage(module);
  // descriptorWord points to a word that holds the descriptor's address, so it is followed twice.
  // Both sides are cast to void* because the function types differ.
  EXPECT_EQ(reinterpret_cast<void*>(entry), reinterpret_cast<void*>((*image->descriptorWord)->create));
  EXPECT_NE(std::strstr(zebModuleFile(module), "zebhttpu.so"), nullptr);
}

TEST(Modules, LastReleaseKeepsTheCodeMappedUntilTeardown) {
  TestHost host;
  ZebModule* module = nullptr;
  ASSERT_EQ(zebLoadModule(host.host(), "ZEBHTTPU", &module), 0u);
  void (*entry)(void) = nullptr;
  ASSERT_EQ(zebModuleEntry(module, &entry), 0u);
  ASSERT_EQ(zebUnloadModule(module), 0u);
  EXPECT_EQ(host.moduleStats("zebhttpu").unloads, 1u);
  EXPECT_EQ(zebUnloadModule(module), ZEB_BAD_ARGUMENT);   // no reference left to drop
  // A caller that dropped the last reference while running in the module can still return into it.
  ClientInstance* instance = nullptr;
  // The entry was fetched before the unload and is called after it, so the code must still be
  // mapped. The instance is destroyed through its own function, which also lies in the module.
  EXPECT_EQ(reinterpret_cast<CreateClientInstanceFn>(entry)(nullptr, &instance), 0u);
  EXPECT_EQ(instance->destroyInstance(instance), 0u);
  // Loading again enters it again.
  ASSERT_EQ(zebLoadModule(host.host(), "ZEBHTTPU", &module), 0u);
  EXPECT_EQ(host.moduleStats("zebhttpu").mainCalls, 2u);
  EXPECT_EQ(host.moduleStats("zebhttpu").loads, 2u);
}

TEST(Modules, RefusesBadNamesAndMissingModules) {
  TestHost host;
  // Malformed names are ZEB_BAD_ARGUMENT: empty, blank, too long, or holding a slash, which could
  // lead out of the module path. NOSUCHMD is well formed and fails only because there is no such
  // module.
  struct Case {
    const char* name;
    uint32_t want;
  } cases[] = {
      {"", ZEB_BAD_ARGUMENT},          {"        ", ZEB_BAD_ARGUMENT}, {"TOOLONGNAME", ZEB_BAD_ARGUMENT},
      {"../etc/x", ZEB_BAD_ARGUMENT},  {"ZEB/PXML", ZEB_BAD_ARGUMENT}, {"NOSUCHMD", ZEB_MODULE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as something other than null, so the null checked below must come from the refused
    // call.
    ZebModule* module = reinterpret_cast<ZebModule*>(1);
    EXPECT_EQ(zebLoadModule(host.host(), c.name, &module), c.want);
    EXPECT_EQ(module, nullptr);
  }
}

TEST(Modules, OnlyOneHostPerProcess) {
  TestHost host;
  ZebHost* second = nullptr;
  EXPECT_EQ(zebHostCreate(nullptr, &second), ZEB_HOST_EXISTS);
  EXPECT_EQ(second, nullptr);
}

TEST(Modules, EveryModuleOfTheBuildLoadsWithReleaseEightHundred) {
  TestHost host;
  // The first name has seven letters and a blank; the descriptor's name is padded to eight in the
  // same way.
  for (const char* name : {"ZEBPXML ", "ZEBHTTPU", "ZEBCMUTL", "ZEBDTDTD"}) {
    SCOPED_TRACE(name);
    ZebModule* module = nullptr;
    ASSERT_EQ(zebLoadModule(host.host(), name, &module), 0u);
    const ModuleImageInfo* image = zebModuleImage(module);
    EXPECT_STREQ(image->release, "8.00");
    char lower[9];
    // Shifts capitals to lower case, 'Z' - 'A' + 'a' being 'z', and keeps the blank. This works
    // only for names made of capitals and blanks.
    for (int i = 0; i < 8; ++i) lower[i] = static_cast<char>(name[i] == ' ' ? ' ' : name[i] - 'A' + 'a');
    lower[8] = 0;
    EXPECT_EQ(std::memcmp((*image->descriptorWord)->name, lower, 8), 0);
  }
}

TEST(Modules, EveryServiceNotProvidedAnswersUnsupported) {
  TestHost host;
  HostRecord* record = host.load("ZEBHTTPU");
  // A record whose vectors lack an entry: the call form answers instead of jumping anywhere.
  HostVector empty[HOST_VECTOR_COUNT] = {};
  // The copy gets the empty vectors, so the real record keeps its own for the calls at the end.
  HostRecord bare = *record;
  bare.vectors = empty;
  MemoryPool* pool = reinterpret_cast<MemoryPool*>(1);
  EXPECT_EQ((hostCall<0, 118>(&bare, &pool, nullptr, POOL_GRANULE, 0u, nullptr)), ZEB_UNSUPPORTED);
  // The answer for an absent service follows its return type: null where a pointer is returned,
  // ZEB_UNSUPPORTED where a status is.
  EXPECT_EQ((hostCall<0, 148>(&bare)), nullptr);
  EXPECT_EQ((hostCall<0, 118>(static_cast<HostRecord*>(nullptr), &pool, nullptr, POOL_GRANULE, 0u, nullptr)),
            ZEB_UNSUPPORTED);
  // And a real call sets its vector's flag byte.
  record->flags[0] = 0;
  ASSERT_EQ((hostCall<0, 118>(record, &pool, nullptr, POOL_GRANULE, 0u, nullptr)), 0u);
  EXPECT_EQ(record->flags[0], 1);
  hostCall<0, 113>(record, pool);
}

}  // namespace
