// The properties the fuzz targets hold the code to. Each check takes one
// input as bytes and answers "" when the property holds, else what broke.
// The libFuzzer targets call them on generated inputs; the unit test calls
// them on the kept seed and regression inputs, in any build.
#ifndef VEX_FUZZ_FUZZ_CHECKS_H
#define VEX_FUZZ_FUZZ_CHECKS_H

#include <string>

namespace fuzzcheck {

// The bytes as application.xml: the reader's keys come back after the
// payload-code stamp equal but for the code of the payload's own keys, twice
// over; a stamp that refuses leaves the file as it was.
std::string CheckConfigReader(const std::string& input);

// The bytes as application.xml that the scan says the parser's writer gives
// back as read: saved after the stamp, it reads back with the same keys.
std::string CheckConfigRoundTrip(const std::string& input);

// The bytes as length-prefixed values of a new tag: when the record's checks
// accept them, the new-tag text is 33 lines of well-formed XML that reads
// back as exactly those values.
std::string CheckNewTag(const std::string& input);

// The bytes as an existing vex.log and swtag.log: each marker reader finds
// the marker exactly when the first line carries it, and the tagging log is
// kept untouched when it is ours and started anew when it is not.
std::string CheckLogMarkers(const std::string& input);

// The bytes as UTF-8 and as UTF-16 units: the conversions accept exactly the
// well-formed texts, round-trip them, and the buffer form agrees with the
// whole-string form.
std::string CheckUtf(const std::string& input);

// The bytes as a tag file: a document that loads saves to the same bytes,
// and stays well formed after edits.
std::string CheckTagDocument(const std::string& input);

// The bytes as an existing tag file of the record: completed and updated, it
// reads back as exactly the record's values.
std::string CheckTagRecord(const std::string& input);

}  // namespace fuzzcheck

#endif  // VEX_FUZZ_FUZZ_CHECKS_H
