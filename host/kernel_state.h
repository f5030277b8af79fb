// Inside libzebhost: the kernel's contexts, its list factory and its metadata objects, shared by the item
// lists (itemlists.cpp), the host language (language.cpp) and the JSON forms (json_forms.cpp).
// Owns: KernelState. The item-list records themselves are public (zeb/items.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_internal.h"
#include "zeb/items.h"
#include "zeb/language.h"

namespace zebhost {

// The task's list factory: lists, their nodes, names and texts come from its one pool.
struct HostListFactory : ListFactory {
  ZebHost* host = nullptr;
  MemoryPool* pool = nullptr;
};

struct KernelState {
  ZebHost* host = nullptr;
  HostContext context{};
  TaskContext task{};
  std::mutex mutex;                 // the factory's creation and the class-name tables
  HostListFactory factory;
  std::vector<std::string> classNames;           // the storage behind task.classNames
  std::vector<std::string> negativeClassNames;
  std::vector<const char*> classNamePointers;
  std::vector<const char*> negativeClassNamePointers;
  std::mutex objectMutex;
  std::map<MetadataObject*, std::unique_ptr<MetadataObject>> objects;   // every live metadata object
};

KernelState* kernelOf(ZebHost* host);
// Makes the host language's store (language.cpp); called by createKernelState.
void createLanguageStore(ZebHost* host);

// The task's factory, made on first use; null when it cannot be made (out of memory).
ListFactory* listFactoryOf(ZebHost* host);

// A new metadata object of a class; ZEB_NO_MEMORY. Released through its ops (or at host teardown).
uint32_t createMetadataObject(ZebHost* host, int32_t classNumber, MetadataObject** objectOut);
// True when `object` is a live metadata object of this host.
bool isMetadataObject(ZebHost* host, const MetadataObject* object);

// The class name of a metadata class number in the task's tables, or null.
const char* classNameOf(ZebHost* host, int32_t classNumber);
// The class number whose name equals `name` (compared as 1/44 does); false when none.
bool classNumberOf(ZebHost* host, const std::string& name, int32_t* numberOut);

}  // namespace zebhost
