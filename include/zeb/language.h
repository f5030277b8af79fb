/* The host language's records as modules see them: the calling frame, numbered lists and objects, their
 * texts, classes and the host's metadata objects.
 * Owns: LanguageContext, LanguageFrame, LanguageEnvironment, LanguageList, LanguageText, LanguageClass,
 * MethodArguments, MetadataObject. The store behind them (vectors 232 and 233) lives in
 * host/language.cpp; its JSON form in host/json_forms.cpp. */
#pragma once

#include "zeb/config.h"

typedef struct LanguageContext LanguageContext;
typedef struct LanguageFrame LanguageFrame;
typedef struct LanguageEnvironment LanguageEnvironment;
typedef struct LanguageList LanguageList;
typedef struct LanguageText LanguageText;
typedef struct LanguageClass LanguageClass;
typedef struct MethodArguments MethodArguments;
typedef struct MetadataObject MetadataObject;
typedef struct MetadataObjectOps MetadataObjectOps;

/* Item type letters (232/132). */
#define LANG_NUMBER 'N'   /* an 8-byte number; the host's missing value stands for a missing one */
#define LANG_TEXT 'C'     /* a text of at most LANG_TEXT_LIMIT bytes */
#define LANG_LIST 'L'     /* a nested list or object, by number */
#define LANG_HANDLE 'P'   /* a 32-bit value */

#define LANG_TEXT_LIMIT 65535u    /* texts carry a 16-bit length: a longer one is refused when set */
#define LANG_OBJECT_FLAG 0x8000u  /* LanguageList::flags: an object, not a plain list */
#define LANG_LIST_TYPE 76u        /* 232/94: what to create ('L') */
#define LANG_APPEND (-1)          /* position of the set and append services: after the last item */
#define LANG_CLASS_NAME_LENGTH 32u   /* 233/21: names are blank-padded to this */
#define LANG_VARIABLE_NAME_LENGTH 8u /* 232/73, 232/120: "C_OBJECT" */
#define LANG_METHOD_NEW "_NEW_"      /* 233/17: makes an object of the class */

/* Object variable types (232/73). */
#define LANG_VARIABLE_POINTER 'P'   /* a host pointer, such as the metadata object in "C_OBJECT" */
#define LANG_VARIABLE_NUMBER 'N'
#define LANG_VARIABLE_TEXT 'C'      /* value: the LanguageText of the variable */

/* The environment of the host language: every list service that needs one takes it. */
struct LanguageEnvironment {
  void* classPath;        /* the value the environment carries for class loading (233/21) */
  void* hostPrivate;
};
ZEB_STATIC_ASSERT(offsetof(LanguageEnvironment, hostPrivate) == 8 && sizeof(LanguageEnvironment) == 16);

/* The caller's host-language frame: its environment and the object whose method is running. */
struct LanguageFrame {
  LanguageEnvironment* environment;
  LanguageList* callingObject;   /* may be null (a call from outside any method) */
};
ZEB_STATIC_ASSERT(offsetof(LanguageFrame, callingObject) == 8 && sizeof(LanguageFrame) == 16);

/* What a caller of the metadata entries passes: the second word leads to its frame. */
struct LanguageContext {
  uint32_t reserved;   /* 0 */
  LanguageFrame* frame;
};
ZEB_STATIC_ASSERT(offsetof(LanguageContext, frame) == 8 && sizeof(LanguageContext) == 16);

/* A list or object of the host language (232/96 finds it by number). The host keeps itemCount and flags
 * up to date; a module reads them and passes the record back to the list services. */
struct LanguageList {
  uint32_t number;      /* its own number, never 0 */
  int32_t itemCount;
  uint32_t flags;       /* LANG_OBJECT_FLAG for an object */
  uint32_t reserved;
  void* hostPrivate;
};
ZEB_STATIC_ASSERT(offsetof(LanguageList, itemCount) == 4 && offsetof(LanguageList, flags) == 8);
ZEB_STATIC_ASSERT(offsetof(LanguageList, hostPrivate) == 16 && sizeof(LanguageList) == 24);

/* A text item's value as 232/85 hands it out: valid until the item or the list changes. */
struct LanguageText {
  const char* text;
  uint16_t length;
};
ZEB_STATIC_ASSERT(offsetof(LanguageText, length) == 8 && sizeof(LanguageText) == 16);

/* A class loaded by 233/21. */
struct LanguageClass {
  char name[LANG_CLASS_NAME_LENGTH];   /* blank-padded, as loaded */
  int32_t metadataClass;               /* the class number of the metadata objects its objects hold */
  uint32_t reserved;
  void* hostPrivate;
};
ZEB_STATIC_ASSERT(offsetof(LanguageClass, metadataClass) == 32 && sizeof(LanguageClass) == 48);

/* The argument descriptor of 233/17. "_NEW_" reads nothing from it. */
struct MethodArguments {
  uint16_t kind;       /* 3 */
  uint16_t reserved0;
  uint32_t reserved1;
  void* block;         /* 96 zeroed bytes */
};
ZEB_STATIC_ASSERT(offsetof(MethodArguments, block) == 8 && sizeof(MethodArguments) == 16);

/* ORDER METADATA_OBJECT_OPS */
struct MetadataObjectOps {
  /* 0: frees the object; its host-language object, if any, keeps a dangling "C_OBJECT" unless the caller
   *    cleared the link and the variable first. */
  uint32_t (*release)(MetadataObject* object);
};

/* A metadata object of the host: its class number and its link to the host-language object that wraps it. */
struct MetadataObject {
  const MetadataObjectOps* ops;
  int32_t classNumber;
  uint32_t reserved;
  LanguageList* languageObject;   /* null until wrapped */
  void* hostPrivate;
};
ZEB_STATIC_ASSERT(offsetof(MetadataObject, classNumber) == 8 && offsetof(MetadataObject, languageObject) == 16);
ZEB_STATIC_ASSERT(sizeof(MetadataObject) == 32);
