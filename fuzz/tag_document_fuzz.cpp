// Feeds arbitrary bytes to the tag document model: a document that loads
// must save to the same bytes, and edits must leave it well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "swtag/tag_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    swtag::TagDocument doc;
    if (!doc.LoadBytes(bytes)) return 0;
    std::string saved;
    if (!doc.SaveBytes(&saved) || saved != bytes) std::abort();

    // Touch every element: a text replaced, a child and a sibling added.
    const int root = doc.FirstChildElement(swtag::TagDocument::kDocument);
    for (int e = doc.FirstChildElement(root); e != swtag::TagDocument::kNone; e = doc.NextSiblingElement(e)) {
        doc.SetText(e, "a<&>\r\n" + doc.GetText(e));
    }
    doc.AppendChildElement(root, "sat:added");
    const int first = doc.FirstChildElement(root);
    if (first != swtag::TagDocument::kNone) doc.InsertElementAfter(first, "sat:after");
    swtag::TagDocument again;
    if (!again.Parse(doc.Serialize())) std::abort();
    return 0;
}
