// JSON text and values: script values and ds_maps to json-c objects and back, JSON text in and
// out, and the json_* built-ins.
//
// Values JSON cannot carry travel as marker strings: "@@nan$$", "@@infinity$$",
// "@@-infinity$$", and "@i64@<hex>$i64$" for 64-bit integers a double cannot hold. Numbers
// print with "%.17g", ".0" added when the text has neither a point nor an exponent (3 -> 3.0,
// 0.1 -> 0.10000000000000001, 1e21 -> 1e+21). Text is accepted when it is JSON as RFC 8259 defines it (any value at the top,
// no comments, trailing commas, single quotes, leading zeros, NaN or control characters in
// strings), nested at most 128 deep.
#pragma once

#include <cstdint>
#include <string>

struct RValue;
struct json_object;
class CDS_Map;

// json-c printing flags used here: 0 plain, 1 spaced, 2 pretty.
constexpr int JSON_PRINT_PLAIN = 0;
constexpr int JSON_PRINT_SPACED = 1;
constexpr int JSON_PRINT_PRETTY = 2;

// A new json-c object for a value (null stands for JSON null). Containers met again inside
// themselves become null. Runs under DsMutex (nested ds_maps and ds_lists are followed).
json_object* Json_FromRValue(const RValue* value);
// The JSON text of a value under a printing flag: exactly what json-c prints for
// Json_FromRValue of the value, written directly.
std::string Json_Stringify(const RValue* value, int flags);
// Fills value (released first) from a json-c object (null gives the pointer value 0).
void Json_ToRValue(RValue* value, json_object* object);
// Parses JSON text into a json-c object with json-c's tokener in its default (non-strict) mode;
// null for text it does not take, nested deeper than 128, or the literal null alone.
json_object* Json_Parse(const char* text, size_t length);
json_object* Json_Parse(const char* text);
// The text of a json-c object under one of the printing flags ("null" for a null object).
std::string Json_Print(json_object* object, int flags);
// Reads JSON text straight into value (released first): the value Json_Parse and
// Json_ToRValue give, without the json-c tree; false (value undefined) when the text is not
// JSON or is the literal null alone.
bool Json_ReadValue(RValue* value, const char* text, size_t length);
// Parses text into value: false (value undefined) on a parse failure; true otherwise, the value
// undefined for a null text.
bool Json_ParseToValue(RValue* value, const char* text);

// ds_maps and ds_lists.
json_object* DsMap_ToJson(CDS_Map* map);
// Replaces *text (a memory-manager text or null) by the map printed with flag 1; nothing for an
// index that holds no map.
void DsMap_WriteJSON(int index, char** text);
// index < 0: a new ds_map from the text, its index returned; else the entries are added to that
// map and -1 returned. -1 and no change when the text is not a JSON object.
int DsMap_ReadJSON(const char* text, int index);
// A new ds_map filled from a JSON object; its index.
int DsMap_FromJson(json_object* object);
// Adds one entry per key (a key already in the map keeps its value).
void DsMap_FillFromJson(json_object* object, CDS_Map* map);
// A new ds_list filled from a JSON array; its index.
int DsList_FromJson(json_object* array);
// The value a ds_map or ds_list stores for a JSON value (nested maps and lists by index with
// their marks in the kind word).
void Json_ToDsValue(json_object* object, RValue* value, bool inList);

// Registers json_encode, json_decode, json_stringify and json_parse.
void Function_Json_Register();
