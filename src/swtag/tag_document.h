// The XML document of a tag file. It keeps every byte it does not touch
// exactly as loaded (declaration, comments, processing instructions,
// attribute order and quoting, whitespace, self-closing tags, line ends), so
// that loading and saving an untouched document gives identical bytes and
// replacing one element's text changes only that text.
//
// Nodes live in one vector and are named by index; index 0 is the document
// itself, whose children are the top-level nodes. Parsing and saving are
// iterative, so nesting depth never grows the stack.
#ifndef VEX_SWTAG_TAG_DOCUMENT_H
#define VEX_SWTAG_TAG_DOCUMENT_H

#include <string>
#include <vector>

namespace swtag {

class TagDocument {
public:
    enum class Encoding { kUtf8, kUtf16LE };

    static constexpr int kNone = -1;
    static constexpr int kDocument = 0;

    // Limits on what is taken for a tag: a tag file is shared with every
    // user, and anything larger is treated as damaged rather than held in
    // memory node by node.
    static constexpr size_t kMaxFileBytes = 1024 * 1024;
    static constexpr size_t kMaxElements = 100000;

    TagDocument();

    // Parses UTF-8 text. True when the markup is well formed, there is
    // exactly one root element and at most kMaxElements elements; otherwise
    // the document is left empty.
    bool Parse(const std::string& text);

    // Parses the bytes of a file: FF FE starts UTF-16LE, which is converted
    // and remembered for saving; anything else is UTF-8 taken byte for byte.
    bool LoadBytes(const std::string& bytes);

    // The bytes to save, in the encoding the document was loaded in (the
    // mark included). False when the text cannot be converted.
    bool SaveBytes(std::string* bytes) const;

    // The document as UTF-8 text.
    std::string Serialize() const;

    Encoding encoding() const { return mEncoding; }
    bool HasRoot() const { return FirstChildElement(kDocument) != kNone; }

    // Element navigation; kDocument as parent gives the top-level elements.
    int FirstChildElement(int parent) const;
    int NextSiblingElement(int element) const;
    // The next child of parent named name after the element after, or from
    // the first child when after is kNone.
    int FindChildElement(int parent, int after, const std::string& name) const;
    const std::string& Name(int element) const;

    // The element's text: its character data and CDATA sections, decoded.
    std::string GetText(int element) const;
    // Replaces the element's character data by text (escaped); other child
    // nodes stay where they are.
    void SetText(int element, const std::string& text);

    // Add an empty element right after sibling, or as parent's last child;
    // the new element takes the indentation of its neighbours. Returns it.
    int InsertElementAfter(int sibling, const std::string& name);
    int AppendChildElement(int parent, const std::string& name);

private:
    enum class Kind { kDocument, kElement, kText, kCData, kMarkup };
    struct Node {
        Kind kind;
        std::string raw;     // as written: start tag, text, comment, PI ...
        std::string endTag;  // elements with content: "</name>" as written
        std::string name;
        bool selfClosing;
        int parent, firstChild, lastChild, prev, next;
    };

    // Where a parse stands: the next byte, the open element, and what the
    // document holds so far.
    struct ParseState {
        const std::string& text;
        size_t pos;
        int parent;
        bool haveRoot;
        size_t elements;
    };
    // Reads the node at state->pos and links it under the open element;
    // false, the position unchanged, when the text is not well formed there.
    bool ParseNode(ParseState* state);
    bool ParseTextRun(ParseState* state);
    bool ParseEndTag(ParseState* state);
    bool ParseStartTag(ParseState* state);

    void Clear();
    bool IsElement(int node) const;
    int NewNode(Kind kind, const std::string& raw);
    int NewElement(const std::string& name);
    void LinkBefore(int parent, int before, int node);  // before kNone: append
    void Unlink(int node);
    void OpenUp(int element);  // a self-closing tag becomes start and end tag
    bool IsBlankText(int node) const;
    bool LineIndent(int node, std::string* indent) const;

    std::vector<Node> mNodes;
    std::string mPrefix;   // a UTF-8 byte order mark, kept as read
    std::string mLineEnd;  // the document's own line end, for added elements
    Encoding mEncoding;
};

}  // namespace swtag

#endif  // VEX_SWTAG_TAG_DOCUMENT_H
