// The HTTP built-ins (http_get, http_get_file, http_post_string, http_request and the
// cross-origin pair) and the completions that build their HTTP async event maps (Other event
// 62): "id", "url", "status", "result", "http_status", "response_headers", and for a response
// read into a buffer "contentLength" and "sizeDownloaded".
//
// "status" is 0 for a complete response with at least one body byte (for a file: written),
// else -1; a transfer that failed or whose body fell short is always -1, and then no file is
// replaced and no buffer is written.
#pragma once

#include <cstdint>
#include <string>

// The header text of a ds_map for http_request: "key: value" lines ended by CR LF in the map's
// iteration order. *bodyLength (-1 unknown) is lowered to a "Content-Length" value (any letter
// case), never above maxBodyLength when that is 0 or more; every Content-Length line carries
// the resulting length. A "Cookie" key (any letter case) sets *noCookies. Entries whose key or
// value hold a line break are left out. An index that names no map gives the empty text.
std::string HTTP_BuildHeaderText(int32_t mapIndex, int32_t* bodyLength, int32_t maxBodyLength, bool* noCookies);

// Registers the HTTP built-ins (part of the file family).
void Function_Http_Register();
