// The generated WebDAV multistatus document the benchmarks share: xml_bench parses it, dav_bench serves it as a
// PROPFIND answer. Each response carries an href, a status and the properties a listing reads.
#pragma once

#include <cstdio>
#include <string>

// `responses` response elements, one a line.
inline std::string multistatus(int responses) {
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n";
  char line[1024];
  for (int i = 0; i < responses; ++i) {
    std::snprintf(line, sizeof line,
                  "<D:response><D:href>/dav/collection/folder-%d/document%%20%d.txt</D:href><D:propstat><D:prop>"
                  "<D:displayname>document %d.txt</D:displayname><D:getcontentlength>%d</D:getcontentlength>"
                  "<D:getlastmodified>Tue, 22 Dec 2026 17:%02d:%02d GMT</D:getlastmodified>"
                  "<D:getetag>\"%08x-%04x\"</D:getetag><D:resourcetype/>"
                  "<D:getcontenttype>text/plain; charset=utf-8</D:getcontenttype></D:prop>"
                  "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n",
                  i / 100, i, i, i * 37 % 100000, i % 60, (i * 7) % 60, i * 2654435761u, i & 0xFFFF);
    s += line;
  }
  return s + "</D:multistatus>\n";
}
