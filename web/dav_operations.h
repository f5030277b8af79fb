// The 207 path that the transport's operations share with the WebDAV ones: reading a multistatus answer into
// records and judging it by the status rule.
// Owns the declarations of the helpers of web/dav_operations.cpp that web/operations.cpp and web/upload.cpp call;
// the WebDAV operations themselves are declared with the other slots in web/session.h.
#pragma once

#include <cstdint>

#include "web/session.h"

// After the head of an answer to DELETE, MKCOL, COPY, MOVE, PUT or POST was read with `headStatus`: a 207 is read
// into the session's records and judged by the status rule (no status in it counts as 200; the smallest response
// status of 300 or more fails the operation with WEB_SERVER_STATUS through host service 0/144). Any other answer's
// body is read off. *httpOut: the status the operation reports (the judged one after a 207, else the head's).
// Returns the operation's status: headStatus unless the 207 path decided.
uint32_t judgeAnswer(ClientSession* session, uint32_t headStatus, uint32_t* httpOut) noexcept;

// The session's result records of the last answer (null when none).
DavResponse* sessionResults(const ClientSession* session) noexcept;
