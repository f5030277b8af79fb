// Inside libzebhost: the parts of the file services and the print routine that are not services.
// Owns: the declarations of host/files.cpp that the embedding API, the tool and the tests reach directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ZebHost;

namespace zebhost {

// The host encoding the print routine writes to standard output for a locale's character set name (what
// nl_langinfo(CODESET) answers). A name the host does not know, one that is not ASCII-compatible, and
// plain ASCII (the C and POSIX locales, which say nothing about the terminal) all give UTF-8.
uint32_t terminalEncodingOf(const char* codeset);

// A new empty file of mode 0600 in the host's temporary directory, open for reading and writing: its
// descriptor (close-on-exec) and absolute path. The caller closes it, and unlinks it when it is not to stay.
uint32_t openTemporaryFile(ZebHost* host, int* fdOut, std::string* path);

// The file a reference is assigned to (`length` bytes of name, at most 8 used); false when none is.
bool filePathOf(ZebHost* host, const char* reference, size_t length, std::string* path);

// The print routine behind service 0/340: one line of session-encoding text to the print sink.
uint32_t printLine(ZebHost* host, const char* text, uint32_t length);

}  // namespace zebhost
