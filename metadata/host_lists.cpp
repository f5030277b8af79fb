// copyToHostList, copyFromHostList and wrapObject (declared in host_lists.h). Both copies walk nested lists
// with an explicit stack of frames, one per list being copied, bounded by DEPTH_LIMIT.
#include "metadata/host_lists.h"

#include <cstring>

#include "metadata/meta_lists.h"

namespace cmutl {

namespace {

constexpr char OBJECT_VARIABLE[] = "C_OBJECT";
constexpr uint32_t NEW_ARGUMENTS_KIND = 3;
constexpr uint32_t NEW_ARGUMENTS_SIZE = 96;

// Follows the context and its frame without a check. The three public functions refuse a null
// context or frame before anything here gets to call it.
LanguageEnvironment* environmentOf(LanguageContext* context) noexcept { return context->frame->environment; }

// The metadata object in an object's "C_OBJECT" variable: a pointer, or the object is not one of ours.
uint32_t readObjectVariable(LanguageList* object, MetadataObject** metadataOut) noexcept {
  // Both results start as "nothing there", so a service that succeeds without filling them in is
  // still refused by the test below. On any failure *metadataOut keeps its old value.
  void* value = nullptr;
  uint32_t type = 0;
  uint32_t status = hostCall<232, 73>(metaHost(), object, OBJECT_VARIABLE, LANG_VARIABLE_NAME_LENGTH, 1u, 1u, &value,
                                      &type);
  if (status != 0) return status;
  if (type != LANG_VARIABLE_POINTER || value == nullptr) return META_NOT_AN_OBJECT;
  *metadataOut = static_cast<MetadataObject*>(value);
  return 0;
}

// The task's class name for a class number, blank-padded into `name`.
uint32_t classNameOf(int32_t classNumber, char (&name)[LANG_CLASS_NAME_LENGTH]) noexcept {
  // The context, its task and the chosen table may each be absent, and each case ends as
  // META_NO_CLASS_NAME. `name` is written only once a text has been found.
  HostContext* context = hostContext();
  const TaskContext* task = context != nullptr ? context->task : nullptr;
  if (task == nullptr) return META_NO_CLASS_NAME;
  const char* text = nullptr;
  if (classNumber >= 0) {
    if (task->classNames != nullptr && static_cast<uint32_t>(classNumber) < task->classNameCount)
      text = task->classNames[classNumber];
  } else {
    // Negative numbers index a table of their own by magnitude: class number -3 reads
    // negativeClassNames[3], and slot 0 is never asked for. Widening to 64 bits first matters for
    // INT32_MIN, whose negation does not fit in 32 bits.
    const uint64_t index = static_cast<uint64_t>(-static_cast<int64_t>(classNumber));
    if (task->negativeClassNames != nullptr && index < task->negativeClassNameCount)
      text = task->negativeClassNames[index];
  }
  if (text == nullptr) return META_NO_CLASS_NAME;
  // The result has a fixed width and no NUL. A shorter name keeps its trailing blanks and a longer
  // one is cut at LANG_CLASS_NAME_LENGTH, which is why wrapObject passes that length along with
  // it.
  std::memset(name, ' ', sizeof name);
  for (uint32_t i = 0; i < LANG_CLASS_NAME_LENGTH && text[i] != '\0'; ++i) name[i] = text[i];
  return 0;
}

// ---- copyToHostList ----

struct ToHostFrame {
  // Walked with the list's own cursor, so the copy moves the cursor of every list it visits.
  ItemList* source;
  LanguageList* target;
  int32_t position;   // of the item last read, from 1
};

// One item of the source into the target; a nested list gets a frame of its own. Failures of single items
// are left out of the copy, except the depth limit.
uint32_t copyItemToHost(LanguageContext* context, FrameStack<ToHostFrame>& stack, LanguageList* target,
                        int32_t position, const char* name, uint32_t nameLength, const ItemDescriptor& item) noexcept {
  HostRecord* host = metaHost();
  LanguageEnvironment* environment = environmentOf(context);
  const bool named = nameLength > 0;
  // Nested lists and objects both travel as a number. A named item is appended under its name, an
  // unnamed one is put at the position it has in the source; putValue and the text case make the
  // same choice.
  auto putNumber = [&](uint32_t number) {
    if (named) {
      hostCall<232, 79>(host, target, number, LANG_APPEND, name, nameLength);
    } else {
      hostCall<232, 112>(host, target, position, number, 1u);
    }
  };
  auto putValue = [&](double value) {
    if (named) {
      hostCall<232, 77>(host, target, value, LANG_APPEND, name, nameLength);
    } else {
      hostCall<232, 110>(host, target, position, value, 1u);
    }
  };
  switch (item.itemType) {
    case ITEM_LIST: {
      LanguageList* nested = nullptr;
      // The new list is attached to its parent by number before it has any items. The frame pushed
      // below then fills it in place, and a null source list simply leaves it empty.
      const uint32_t number = hostCall<232, 94>(host, &nested, environment, LANG_LIST_TYPE);
      if (number == 0 || nested == nullptr) return 0;
      putNumber(number);
      if (item.value.list == nullptr) return 0;
      return stack.push(ToHostFrame{item.value.list, nested, 0});
    }
    case ITEM_OBJECT: {
      MetadataObject* object = item.value.object;
      double number = 0;
      // An object that already has its host-language side needs only its number. wrapObject makes
      // the missing ones and answers 0 for a null object, so a null object is stored as number 0.
      if (object != nullptr && object->languageObject != nullptr) {
        number = object->languageObject->number;
      } else {
        (void)wrapObject(context, object, &number);
      }
      putNumber(static_cast<uint32_t>(number));
      return 0;
    }
    case ITEM_TEXT:
      if (named) {
        hostCall<232, 76>(host, target, item.value.text, item.valueLength, LANG_APPEND, name, nameLength);
      } else {
        hostCall<232, 109>(host, target, position, item.value.text, item.valueLength, 1u);
      }
      return 0;
    case ITEM_NUMBER:
      putValue(item.value.number);
      return 0;
    case ITEM_INTEGER:
    case ITEM_LONG:
      // The marker has to be caught while the value is still an integer. As a plain number
      // 0x7FFFFFFE would arrive as 2147483646, an ordinary value to the host; 2147483645 passes
      // through unchanged.
      putValue(item.value.integer == ITEM_MISSING_INTEGER ? hostMissingValue() : item.value.integer);
      return 0;
    case ITEM_HANDLE:
      // The host language has no named P item: the value keeps its type, a name is not carried.
      hostCall<232, 113>(host, target, position, item.value.handle, 1u);
      return 0;
    default:
      return 0;
  }
}

// ---- copyFromHostList ----

struct FromHostFrame {
  LanguageList* source;
  ItemList* target;
  int32_t position;   // of the item last read, from 1
};

// Failures take two ways out. A nonzero result ends the whole copy, while a status given to `note`
// is only remembered, the first one winning, and the walk goes on. An item whose value the host
// cannot deliver is passed over without either.
uint32_t copyItemFromHost(FrameStack<FromHostFrame>& stack, LanguageContext* context, LanguageList* source,
                          ItemList* target, int32_t position, uint32_t* firstFailure) noexcept {
  HostRecord* host = metaHost();
  auto note = [firstFailure](uint32_t status) {
    if (status != 0 && *firstFailure == 0) *firstFailure = status;
  };
  const uint32_t letter = hostCall<232, 132>(host, source, position);
  const char* name = nullptr;
  uint32_t nameLength = 0;
  uint32_t status = hostCall<232, 95>(host, source, position, &name, &nameLength);
  note(status);
  // The length is measured up to the NUL instead of taken from the host's answer. When the name
  // could not be read it becomes 0, so the item is still copied, without a name.
  nameLength = name != nullptr && status == 0 ? static_cast<uint32_t>(std::strlen(name)) : 0;
  ItemValue value{};
  switch (letter) {
    case LANG_NUMBER:
      if (hostCall<232, 86>(host, source, position, &value.number) != 0) return 0;
      note(appendItem(target, name, nameLength, ITEM_NUMBER, 8, value));
      return 0;
    case LANG_TEXT: {
      const LanguageText* text = nullptr;
      if (hostCall<232, 85>(host, source, position, &text) != 0 || text == nullptr) return 0;
      value.text = text->text;
      note(appendItem(target, name, nameLength, ITEM_TEXT, text->length, value));
      return 0;
    }
    case LANG_LIST: {
      uint32_t number = 0;
      if (hostCall<232, 88>(host, source, position, &number) != 0) return 0;
      LanguageList* nested = hostCall<232, 96>(host, number, environmentOf(context));
      if (nested == nullptr) return META_NO_SUCH_LIST;
      // An object is also reached through a list number, and this flag tells the two apart. It
      // becomes one ITEM_OBJECT item, and its contents are not walked as a nested list.
      if ((nested->flags & LANG_OBJECT_FLAG) != 0) {
        status = readObjectVariable(nested, &value.object);
        if (status != 0) return status;
        note(appendItem(target, name, nameLength, ITEM_OBJECT, 0, value));
        return 0;
      }
      ItemList* list = nullptr;
      status = newItemList(&list);
      if (status != 0) {
        note(status);
        return 0;
      }
      value.list = list;
      // The empty list goes into its parent before it is filled, so everything built is reachable
      // from the top list even if the copy stops halfway. If the insertion fails nothing else
      // holds the list, and it is destroyed here.
      status = appendItem(target, name, nameLength, ITEM_LIST, 0, value);
      if (status != 0) {
        list->ops->destroyList(list, DESTROY_SHALLOW);
        note(status);
        return 0;
      }
      // An empty nested list is already complete, so it needs no frame.
      return nested->itemCount > 0 ? stack.push(FromHostFrame{nested, list, 0}) : 0;
    }
    case LANG_HANDLE:
      if (hostCall<232, 89>(host, source, position, &value.handle) != 0) return 0;
      note(appendItem(target, name, nameLength, ITEM_HANDLE, 4, value));
      return 0;
    default:
      return 0;
  }
}

}  // namespace

uint32_t copyToHostList(LanguageContext* context, ItemList* source, uint32_t* listNumber, char mode) noexcept {
  if (source == nullptr) return META_NO_SOURCE;
  if (listNumber == nullptr) return META_NO_TARGET;
  if (context == nullptr || context->frame == nullptr) return ZEB_BAD_ARGUMENT;
  HostRecord* host = metaHost();
  LanguageEnvironment* environment = environmentOf(context);
  LanguageList* target = hostCall<232, 96>(host, *listNumber, environment);
  if (mode == COPY_READ) return 0;
  if (mode == COPY_WRITE || mode == COPY_UPDATE) {
    if (target == nullptr) {
      const uint32_t number = hostCall<232, 94>(host, &target, environment, LANG_LIST_TYPE);
      if (number == 0 || target == nullptr) return ZEB_NO_MEMORY;
      *listNumber = number;
    } else {
      hostCall<232, 59>(host, target, 0u, environment);
    }
  }
  // Only a mode other than I, O and U can still lack a target here, as O and U have just made one
  // or returned.
  if (target == nullptr) return META_NO_SUCH_LIST;
  ScratchPool scratch;
  uint32_t status = scratch.open();
  if (status != 0) return status;
  FrameStack<ToHostFrame> stack(scratch.pool());
  status = stack.push(ToHostFrame{source, target, 0});
  // Depth first: a nested list pushed by copyItemToHost is on top in the next round and is copied
  // to its end before its parent goes on.
  while (status == 0 && !stack.empty()) {
    ToHostFrame& frame = stack.top();
    ItemList* list = frame.source;
    // Position 0 marks a list not yet started, whose cursor is set to the first item; afterwards
    // the cursor moves on one item a round. Counting in the frame itself lets a parent resume
    // after the nested list it was interrupted for.
    const bool more = frame.position == 0 ? resetCursor(list) : advanceCursor(list);
    const int32_t position = ++frame.position;
    // Taken out of the frame before copyItemToHost, which may push onto the stack that `frame`
    // refers into.
    LanguageList* into = frame.target;
    if (!more) {
      stack.pop();
      continue;
    }
    char buffer[VALUE_BUFFER_SIZE];
    ItemDescriptor item{};
    if (readCursorItem(list, buffer, &item) != 0) continue;
    // A name of blanks only is no name.
    const uint32_t nameLength = withoutTrailingBlanks(list->cursor->name, nameLengthOf(list->cursor));
    status = copyItemToHost(context, stack, into, position, list->cursor->name, nameLength, item);
  }
  return status;
}

uint32_t copyFromHostList(LanguageContext* context, uint32_t listNumber, ItemList** target, char mode) noexcept {
  if (target == nullptr) return META_NO_TARGET;
  if (context == nullptr || context->frame == nullptr) return ZEB_BAD_ARGUMENT;
  LanguageList* source = hostCall<232, 96>(metaHost(), listNumber, environmentOf(context));
  const int32_t count = source != nullptr ? source->itemCount : -1;
  const bool read = mode == COPY_NESTED || ((mode == COPY_READ || mode == COPY_UPDATE) && count > 0);
  if (!read) {
    if (mode == COPY_READ && count < 0) return META_NO_SUCH_LIST;
    if (*target == nullptr && (mode == COPY_READ || mode == COPY_UPDATE || mode == COPY_WRITE)) return newItemList(target);
    return 0;
  }
  if (source == nullptr) return META_NO_SUCH_LIST;
  uint32_t status = newItemList(target);
  if (status != 0) return status;
  ScratchPool scratch;
  status = scratch.open();
  if (status != 0) return status;
  FrameStack<FromHostFrame> stack(scratch.pool());
  status = stack.push(FromHostFrame{source, *target, 0});
  uint32_t firstFailure = 0;
  while (status == 0 && !stack.empty()) {
    FromHostFrame& frame = stack.top();
    const int32_t position = ++frame.position;
    // Positions run from 1 to itemCount: with 2 items, rounds 1 and 2 copy and round 3 pops the
    // frame. An empty list read in mode R is popped in its first round.
    if (position > frame.source->itemCount) {
      stack.pop();
      continue;
    }
    status = copyItemFromHost(stack, context, frame.source, frame.target, position, &firstFailure);
  }
  // A status that stopped the copy outranks a remembered failure that came earlier.
  return status != 0 ? status : firstFailure;
}

uint32_t wrapObject(LanguageContext* context, MetadataObject* object, double* numberOut) noexcept {
  if (numberOut == nullptr) return ZEB_BAD_ARGUMENT;
  *numberOut = 0;
  if (object == nullptr) return 0;
  // The link set at the end of an earlier call is reused, so an object is given only one
  // host-language side. This path needs no context, which is why the context is checked only after
  // it.
  if (object->languageObject != nullptr) {
    *numberOut = object->languageObject->number;
    return 0;
  }
  if (context == nullptr || context->frame == nullptr) return ZEB_BAD_ARGUMENT;
  HostRecord* host = metaHost();
  LanguageEnvironment* environment = environmentOf(context);
  char className[LANG_CLASS_NAME_LENGTH];
  uint32_t status = classNameOf(object->classNumber, className);
  if (status != 0) return status;
  LanguageClass* languageClass = nullptr;
  LanguageClass* definingClass = nullptr;
  status = hostCall<233, 21>(host, className, LANG_CLASS_NAME_LENGTH, environment,
                             environment != nullptr ? environment->classPath : nullptr, &languageClass, &definingClass);
  if (status != 0) return status;
  uint8_t block[NEW_ARGUMENTS_SIZE] = {};
  MethodArguments arguments{};
  arguments.kind = NEW_ARGUMENTS_KIND;
  arguments.block = block;
  double result = 0;
  uint8_t flag = 0;
  status = hostCall<233, 17>(host, environment, context->frame->callingObject, languageClass, 0u, LANG_METHOD_NEW,
                             5u, &arguments, 1u, &result, &flag);
  if (status != 0) return status;
  // The new object's number comes back as a double. Written as a negated range, the test also
  // refuses NaN, and it keeps the conversion to 32 bits below within range.
  if (!(result >= 1 && result <= 4294967295.0)) return META_NO_SUCH_LIST;
  LanguageList* wrapper = hostCall<232, 96>(host, static_cast<uint32_t>(result), environment);
  if (wrapper == nullptr) return META_NO_SUCH_LIST;
  // The class made a metadata object of its own for the new object: it gives way to the caller's.
  MetadataObject* own = nullptr;
  status = readObjectVariable(wrapper, &own);
  if (status != 0) return status;
  // The link to the wrapper is cut before the release, so the object given up no longer refers to
  // a wrapper that lives on for the caller's object.
  if (own != object) {
    own->languageObject = nullptr;
    own->ops->release(own);
  }
  status = hostCall<232, 120>(host, wrapper, static_cast<void*>(object), OBJECT_VARIABLE, LANG_VARIABLE_NAME_LENGTH,
                              1u, 1u);
  if (status != 0) return status;
  // Set last, once the wrapper's variable points to the object. After a failure in any step above,
  // the object stays unlinked and a later call starts again from the class name.
  object->languageObject = wrapper;
  *numberOut = wrapper->number;
  return 0;
}

}  // namespace cmutl
