// Filing a finished PDF into the chosen document library (`g_strApplication`): one new record
// in `in letters` and a copy of the file, named by the record's number, in the library folder.
//
// Both kinds of database run one filing algorithm; what differs between them is data (which
// database object, the default "File" value). The record's number is the one the database gave
// that very row. The insert and the copy succeed together: the record is committed only once
// the copy is in place under its final name, and the copy is removed when the commit fails.
#pragma once

#include <string>

namespace autotallix {

struct ComponentState;
class FilingDeadline;

/// Opens the target's document database and files `file` into it. True when the document was
/// filed; failures are reported as a code-9 message.
bool fnAddToApplication(ComponentState& state, const std::string& file);

/// The two filings. True when the record was added and the file copied; otherwise one code-9
/// message with the error's description, and false. `whyNotOpen` is the reason the database
/// object is empty, when the opening before failed.
bool fnFileDocumentJet(ComponentState& state, const std::string& file,
                       const std::string& whyNotOpen = {}, const FilingDeadline* deadline = nullptr);
bool fnFileDocumentOdbc(ComponentState& state, const std::string& file,
                        const std::string& whyNotOpen = {}, const FilingDeadline* deadline = nullptr);

}  // namespace autotallix
