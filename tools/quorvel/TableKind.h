// Which kind of table a file holds (alarm log, event log, or some other table), which layout
// revision, and whose column widths it has: the current build's, the legacy build's, or others.
//
// The tool links the current build; the library's inspection and layout tables tell it the
// rest, the legacy layout included.
#ifndef QUORVEL_TOOLS_TABLEKIND_H
#define QUORVEL_TOOLS_TABLEKIND_H

#include <string>
#include <vector>

#include "QvTableInfo.h"

class ZDbfSchema;

namespace qvtool {

enum class TableKind { kAlarm, kEvent, kGeneric };

struct TableIdentity {
    TableKind kind = TableKind::kGeneric;
    int nRevision = 0;  // layout revision of a log table (1 or 2); 0 for a generic table
};

// "alarm log", "event log", "generic table".
const char* KindName(TableKind kind);
// "an alarm log", "an event log", "a generic table".
const char* KindPhrase(TableKind kind);
// "alarm", "event", "generic": the words --kind takes.
const char* KindWord(TableKind kind);
// The kind a --kind word names; kGeneric for any other word.
TableKind KindFromWord(const std::string& word);

// What the inspection says the table is.
TableIdentity IdentityOf(const qv::TableInfo& table);

// The library's inspection of the table; false with a one-line reason when the file cannot be
// read or the table engine refuses the table (its first fatal problem). What a command needs to
// know before it opens a table for rows.
bool InspectTable(const std::string& path, qv::TableInfo& table, TableIdentity& identity,
                  std::string& reason);

// The encoding of the table's texts: requested (empty: none; the name is known, see
// EncodingOption) or the table's own by the sidecar, language driver or default, and a decoder
// for it.
void ChooseDecoder(const std::string& path, const qv::TableInfo& table,
                   const std::string& requested, qv::TextEncoding& encoding,
                   qv::TextDecoder& decoder);

}  // namespace qvtool

#endif  // QUORVEL_TOOLS_TABLEKIND_H
