// The tag document model on bytes of any kind: a document that loads must
// save to the same bytes, and edits must leave it well formed.
#include <string>

#include "fuzz/fuzz_checks.h"
#include "swtag/tag_document.h"

namespace fuzzcheck {

std::string CheckTagDocument(const std::string& input) {
    swtag::TagDocument doc;
    if (!doc.LoadBytes(input)) return "";
    std::string saved;
    if (!doc.SaveBytes(&saved)) return "a loaded document cannot be saved";
    if (saved != input) return "a loaded document does not save to the bytes it was loaded from";

    // Touch every element: a text replaced, a child and a sibling added.
    const int root = doc.FirstChildElement(swtag::TagDocument::kDocument);
    for (int e = doc.FirstChildElement(root); e != swtag::TagDocument::kNone; e = doc.NextSiblingElement(e)) {
        doc.SetText(e, "a<&>\r\n" + doc.GetText(e));
    }
    doc.AppendChildElement(root, "sat:added");
    const int first = doc.FirstChildElement(root);
    if (first != swtag::TagDocument::kNone) doc.InsertElementAfter(first, "sat:after");
    swtag::TagDocument again;
    if (!again.Parse(doc.Serialize())) return "the edited document is not well formed:\n" + doc.Serialize();
    return "";
}

}  // namespace fuzzcheck
