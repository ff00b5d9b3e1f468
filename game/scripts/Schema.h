// What the game reads of the server's values: one table of the members of every message Type,
// every update event and the records inside them (entity, character, item, inventory slot,
// hotkey, ...), each with its kind and the value used when it is missing or of another kind.
// Every record is checked against it once, where it enters: the dispatcher of server messages
// conforms each complete message before its case runs, and the copy of a record into an entity
// gives the entity the members its record left out. Every later read then sees a value of its
// kind; the rest of the record is kept as it came.
#pragma once

#include <string>

#include "game/Support/Ksl.h"

namespace game {

enum class SchemaKind {
    Number,  // a number (a boolean passes: it is one to the runtime)
    Text,
    Bool,    // a boolean or a number
    Struct,
    Array,
    Id,      // an entity id: a number or a text
    Any,     // whatever it is; only its records are checked (an array's elements, a struct's members)
};

enum class SchemaScope {
    Message,  // a message Type ("ResChar")
    Update,   // an update event of "Deltas" ("damageEntity")
    Record,   // a record inside them ("entity", "character", "slot", ...)
};

enum class SchemaMode {
    Required,  // missing or of another kind: the fallback; in an update event, the update is
               // skipped (it has no fallback: a stand-in value would move, pay or notify on it),
               // and so is a message whose row has no fallback
    Optional,  // missing stays missing; of another kind: the fallback, or left out without one
    Present,   // in an update event: missing, the update is skipped; of another kind, left out
               // (the rest of the update is applied), since its readers take no other kind
    Instance,  // missing or of another kind: left out of the record, and the fallback on the
               // instance the record is copied into, when the instance has no such variable (a
               // known entity keeps its own)
};

struct SchemaRow {
    SchemaScope scope;
    const char* owner;     // the Type, event or record name
    const char* member;    // a member name; "0", "1", ... for a position of an array record; "*"
                           // for each element of the array whose record this is
    SchemaKind kind;
    SchemaMode mode;
    const char* fallback;  // JSON text of the value used in its place; null: left out
    const char* record;    // the record of a struct member, or of an array member's elements
};

// The table; *count receives its length.
const SchemaRow* SchemaRows(int* count);

// Checks a complete server message (a struct with a text "Type") against the table, in place:
// the members of its Type and every record inside (the update elements of "Deltas" are checked
// one by one as they run, by ConformUpdate). Each member that is missing or of another kind is
// written once per Type (or event) and member as "Skipped server value of "<Type>" <member>: ...".
// False when a Required member without a fallback is missing or of another kind: the message is
// to be skipped ("Skipped server value of "<Type>" <member>: missing, the message skipped").
bool ConformMessage(const ksl::Value& message);
// Checks one update element of "Deltas" against the rows of its event, in place. False when a
// Required member is missing or of another kind, or a Present one is missing: the update is to
// be skipped (written as
// "Skipped server value of "<event>" <member>: missing, the update skipped").
bool ConformUpdate(const ksl::Value& element);
// Checks one record (a struct) against the rows of a record name, in place; where names the
// message or update it came with (for the report).
void ConformRecord(const ksl::Value& record, const char* name, const std::string& where);
// Gives an entity the members of its record kind that it has no variable for (the "Instance"
// rows of "entity", and of "character" for players).
void FillInstance(CInstance* inst, bool player);

}  // namespace game
