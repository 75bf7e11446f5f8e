/*
 * Holds an XML tag file as a tree of nodes that keep their exact source text, so that saving an
 * unedited document gives back what was loaded and an edit changes only its own place. Loading
 * picks the encoding from the first bytes, converts to UTF-8 and parses node by node; saving walks
 * the tree and converts back. Nodes live in one vector and refer to each other by index. Detached
 * nodes stay in that vector, so an index remains valid until the document is cleared or loaded
 * again.
 */
#include "swtag/tag_document.h"

#include <cstring>

#include "platform/platform.h"
#include "swtag/xml_text.h"

namespace swtag {

namespace {

const char kUtf8Mark[] = "\xEF\xBB\xBF";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameStart(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to multibyte UTF-8 characters and are accepted in names without
    // being decoded.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || u >= 0x80;
}

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The position may equal the text's length but not exceed it, or compare throws. A text too short
// for the prefix simply does not match.
bool StartsWith(const std::string& text, size_t pos, const char* prefix) {
    return text.compare(pos, std::strlen(prefix), prefix) == 0;
}

// Line ends of CDATA content as a reader sees them.
std::string NormalizeLineEnds(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        // CR LF and a lone CR both become one LF, so "a\r\nb\rc" reads as "a\nb\nc". Skipping the
        // LF of a pair keeps it from counting twice.
        if (raw[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            out.push_back(raw[i]);
        }
    }
    return out;
}

// The end of a processing instruction at pos, past its "?>", or npos when
// it is malformed. The XML declaration may only open the document, and only
// in lower case.
size_t InstructionEnd(const std::string& text, size_t pos) {
    size_t end = text.find("?>", pos + 2);
    // Finding "?>" first also proves that the character at pos + 2 exists.
    if (end == std::string::npos || !IsNameStart(text[pos + 2])) return std::string::npos;
    size_t t = pos + 2;
    while (t < end && IsNameChar(text[t])) ++t;
    std::string target = text.substr(pos + 2, t - pos - 2);
    if (t < end && !IsSpace(text[t])) return std::string::npos;
    // Setting bit 0x20 lowers ASCII letters, so "XML" and "Xml" are caught here and then refused
    // for not being "xml". A longer target such as "xml-stylesheet" is an ordinary instruction.
    const bool declaration = target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
                             (target[2] | 0x20) == 'l';
    if (declaration && (pos != 0 || target != "xml")) return std::string::npos;
    return end + 2;
}

// The end of a comment at pos, past its "-->", or npos.
size_t CommentEnd(const std::string& text, size_t pos) {
    // The search starts after the four characters of "<!--", so that their dashes cannot serve as
    // part of the closing "-->".
    size_t end = text.find("-->", pos + 4);
    return end == std::string::npos ? end : end + 3;
}

// The end of a CDATA section at pos, past its "]]>", or npos.
size_t CDataEnd(const std::string& text, size_t pos) {
    size_t end = text.find("]]>", pos + 9);
    return end == std::string::npos ? end : end + 3;
}

// The end of a document type declaration at pos, past its ">", or npos.
// The internal subset may hold ">" inside brackets and quotes.
size_t DoctypeEnd(const std::string& text, size_t pos) {
    // In <!DOCTYPE a [<!ENTITY b "]>">]> the quoted "]>" is skipped, the entity's own ">" is
    // passed at depth 1, and only the last ">" is met at depth 0 and ends the declaration.
    const size_t n = text.size();
    int depth = 0;
    char quote = 0;
    size_t end = pos + 9;
    while (end < n) {
        const char c = text[end];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == '>' && depth <= 0) {
            break;
        }
        ++end;
    }
    return end >= n ? std::string::npos : end + 1;
}

// The end of the start tag at pos (its name already checked to start
// well), past its ">" or "/>", or npos; its name and whether it closes
// itself go to *name and *selfClosing. Attributes are separated by white
// space, quoted, and hold no "<".
size_t StartTagEnd(const std::string& text, size_t pos, std::string* name, bool* selfClosing) {
    const size_t n = text.size();
    size_t t = pos + 1;
    while (t < n && IsNameChar(text[t])) ++t;
    *name = text.substr(pos + 1, t - pos - 1);
    while (true) {
        // Remembers where the white space would begin: if t has not moved, the next attribute
        // touches what precedes it, as in <a b="1"c="2">, and the tag is refused.
        const size_t before = t;
        while (t < n && IsSpace(text[t])) ++t;
        if (t >= n) return std::string::npos;
        if (text[t] == '>') return t + 1;
        if (StartsWith(text, t, "/>")) {
            *selfClosing = true;
            return t + 2;
        }
        if (t == before || !IsNameStart(text[t])) return std::string::npos;
        while (t < n && IsNameChar(text[t])) ++t;
        while (t < n && IsSpace(text[t])) ++t;
        if (t >= n || text[t] != '=') return std::string::npos;
        ++t;
        while (t < n && IsSpace(text[t])) ++t;
        if (t >= n || (text[t] != '"' && text[t] != '\'')) return std::string::npos;
        // Only the same kind of quote closes the value, so the other kind may stand inside it.
        const size_t close = text.find(text[t], t + 1);
        // The npos test must come first, as the length given to memchr is computed from close.
        if (close == std::string::npos || std::memchr(text.data() + t + 1, '<', close - t - 1) != nullptr)
            return std::string::npos;
        t = close + 1;
    }
}

}  // namespace

// The encoding is set here because Clear leaves it alone. After a failed load the document is
// empty but keeps the encoding its bytes announced.
TagDocument::TagDocument() : mEncoding(Encoding::kUtf8) { Clear(); }

void TagDocument::Clear() {
    mNodes.clear();
    mPrefix.clear();
    mLineEnd = "\r\n";
    // The document node must be the first one made, because kDocument is used as its index.
    NewNode(Kind::kDocument, "");
}

bool TagDocument::IsElement(int node) const {
    return node > 0 && static_cast<size_t>(node) < mNodes.size() && mNodes[node].kind == Kind::kElement;
}

// Adding a node may move the whole vector, so a Node reference must not be held across this call.
// The index returned stays good.
int TagDocument::NewNode(Kind kind, const std::string& raw) {
    Node n;
    n.kind = kind;
    n.raw = raw;
    n.selfClosing = false;
    n.parent = n.firstChild = n.lastChild = n.prev = n.next = kNone;
    mNodes.push_back(n);
    return static_cast<int>(mNodes.size() - 1);
}

// Gives an element with both tags but no parent; it is not saved until LinkBefore puts it in the
// tree. The name goes in as it is, without escaping.
int TagDocument::NewElement(const std::string& name) {
    int e = NewNode(Kind::kElement, "<" + name + ">");
    mNodes[e].name = name;
    mNodes[e].endTag = "</" + name + ">";
    return e;
}

// Puts a detached node ahead of one of the parent's children, or at the end when before is kNone.
// The links go both ways, so the neighbours and the parent's first or last child must change
// together.
void TagDocument::LinkBefore(int parent, int before, int node) {
    Node& n = mNodes[node];
    n.parent = parent;
    if (before == kNone) {
        n.prev = mNodes[parent].lastChild;
        n.next = kNone;
        if (n.prev != kNone) mNodes[n.prev].next = node;
        else mNodes[parent].firstChild = node;
        mNodes[parent].lastChild = node;
    } else {
        n.next = before;
        n.prev = mNodes[before].prev;
        mNodes[before].prev = node;
        if (n.prev != kNone) mNodes[n.prev].next = node;
        else mNodes[parent].firstChild = node;
    }
}

// Works only on a linked node, since the parent's index is used when a neighbour is missing. The
// neighbours are joined before the node's own links are cleared, and its children stay attached to
// it.
void TagDocument::Unlink(int node) {
    Node& n = mNodes[node];
    if (n.prev != kNone) mNodes[n.prev].next = n.next;
    else mNodes[n.parent].firstChild = n.next;
    if (n.next != kNone) mNodes[n.next].prev = n.prev;
    else mNodes[n.parent].lastChild = n.prev;
    n.parent = n.prev = n.next = kNone;
}

bool TagDocument::Parse(const std::string& input) {
    Clear();
    const bool marked = StartsWith(input, 0, kUtf8Mark);
    // The mark is cut off so that an XML declaration stands at position 0, the only place where
    // InstructionEnd accepts it.
    const std::string text = marked ? input.substr(3) : input;
    // New lines follow the file's style: CR LF if it occurs at all or if there is no line feed,
    // otherwise LF. A one-line document thus gets CR LF.
    mLineEnd = text.find("\r\n") != std::string::npos || text.find('\n') == std::string::npos ? "\r\n" : "\n";

    ParseState state{text, 0, kDocument, false, 0};
    while (state.pos < text.size() && ParseNode(&state)) {
    }
    // Parsing may stop at a bad node, leave an element open or find no root, as with empty input.
    // The partial tree is dropped in each case, so callers never meet half a document.
    if (state.pos < text.size() || state.parent != kDocument || !state.haveRoot) {
        Clear();
        return false;
    }
    if (marked) mPrefix = kUtf8Mark;
    return true;
}

// Handles one node and moves the position past it; on false the position stays and Parse gives up.
// The longer "<!" forms must be tested before the bare "<!", which refuses everything else of that
// kind.
bool TagDocument::ParseNode(ParseState* state) {
    const std::string& text = state->text;
    const size_t pos = state->pos;
    if (text[pos] != '<') return ParseTextRun(state);
    if (StartsWith(text, pos, "</")) return ParseEndTag(state);
    size_t end = std::string::npos;
    Kind kind = Kind::kMarkup;
    if (StartsWith(text, pos, "<?")) {
        end = InstructionEnd(text, pos);
    } else if (StartsWith(text, pos, "<!--")) {
        end = CommentEnd(text, pos);
    } else if (StartsWith(text, pos, "<![CDATA[")) {
        if (state->parent == kDocument) return false;
        end = CDataEnd(text, pos);
        kind = Kind::kCData;
    } else if (StartsWith(text, pos, "<!DOCTYPE")) {
        // A document type is allowed only before the root element.
        if (state->parent != kDocument || state->haveRoot) return false;
        end = DoctypeEnd(text, pos);
    } else if (StartsWith(text, pos, "<!")) {
        return false;
    } else {
        return ParseStartTag(state);
    }
    if (end == std::string::npos) return false;
    // Comments, instructions and the document type are stored whole, so they are saved unchanged
    // while text and element lookups pass over them.
    LinkBefore(state->parent, kNone, NewNode(kind, text.substr(pos, end - pos)));
    state->pos = end;
    return true;
}

// Text up to the next tag; outside the root only white space.
bool TagDocument::ParseTextRun(ParseState* state) {
    const std::string& text = state->text;
    size_t end = text.find('<', state->pos);
    if (end == std::string::npos) end = text.size();
    std::string run = text.substr(state->pos, end - state->pos);
    if (state->parent == kDocument) {
        for (char c : run) {
            if (!IsSpace(c)) return false;
        }
    }
    // The run is kept undecoded; GetText decodes entities when asked, and saving writes the
    // original spelling.
    LinkBefore(state->parent, kNone, NewNode(Kind::kText, run));
    state->pos = end;
    return true;
}

// The end tag of the open element, which it closes.
bool TagDocument::ParseEndTag(ParseState* state) {
    const std::string& text = state->text;
    const size_t pos = state->pos;
    const size_t n = text.size();
    const int parent = state->parent;
    if (parent == kDocument) return false;
    size_t t = pos + 2;
    while (t < n && IsNameChar(text[t])) ++t;
    if (text.compare(pos + 2, t - pos - 2, mNodes[parent].name) != 0 ||
        t - pos - 2 != mNodes[parent].name.size())
        return false;
    while (t < n && IsSpace(text[t])) ++t;
    if (t >= n || text[t] != '>') return false;
    const size_t end = t + 1;
    // The source spelling is kept, so an end tag like "</a >" is saved with its space.
    mNodes[parent].endTag = text.substr(pos, end - pos);
    // Closing the root makes the document node the parent again, which Parse requires at the end.
    state->parent = mNodes[parent].parent;
    state->pos = end;
    return true;
}

// A start tag: the element is linked, and opened unless it closes itself.
bool TagDocument::ParseStartTag(ParseState* state) {
    const std::string& text = state->text;
    const size_t pos = state->pos;
    if (pos + 1 >= text.size() || !IsNameStart(text[pos + 1])) return false;
    // A second root element is refused.
    if (state->parent == kDocument && state->haveRoot) return false;
    // Counts before the node is made, so exactly kMaxElements elements are accepted and one more
    // fails the parse.
    if (++state->elements > kMaxElements) return false;
    std::string name;
    bool selfClosing = false;
    const size_t end = StartTagEnd(text, pos, &name, &selfClosing);
    if (end == std::string::npos) return false;
    int e = NewNode(Kind::kElement, text.substr(pos, end - pos));
    mNodes[e].name = name;
    mNodes[e].selfClosing = selfClosing;
    LinkBefore(state->parent, kNone, e);
    // Set even for a self-closing root, which would otherwise leave the document looking as if it
    // had none.
    if (state->parent == kDocument) state->haveRoot = true;
    if (!selfClosing) state->parent = e;
    state->pos = end;
    return true;
}

bool TagDocument::LoadBytes(const std::string& bytes) {
    // The casts matter where char is signed, as 0xFF would then read as -1 and never match.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        mEncoding = Encoding::kUtf16LE;
        // Half a UTF-16 unit at the end means the file is cut or damaged.
        if (bytes.size() % 2 != 0) {
            Clear();
            return false;
        }
        std::u16string units;
        units.reserve((bytes.size() - 2) / 2);
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            // The low byte comes first: 3C 00 gives 0x003C, which is '<'.
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
        std::string text;
        if (!platform::Utf16ToUtf8String(units, &text)) {
            Clear();
            return false;
        }
        return Parse(text);
    }
    mEncoding = Encoding::kUtf8;
    return Parse(bytes);
}

// On a failed conversion the caller's string is left as it was. The UTF-8 mark comes from
// Serialize through mPrefix, while the UTF-16 mark is added here.
bool TagDocument::SaveBytes(std::string* bytes) const {
    std::string text = Serialize();
    if (mEncoding == Encoding::kUtf8) {
        bytes->swap(text);
        return true;
    }
    std::u16string units;
    if (!platform::Utf8ToUtf16String(text, &units)) return false;
    std::string out("\xFF\xFE", 2);
    out.reserve(2 + units.size() * 2);
    for (char16_t u : units) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>((u >> 8) & 0xFF));
    }
    bytes->swap(out);
    return true;
}

// Walks the tree depth first without recursion, so deep nesting cannot exhaust the stack. For
// <a><b/></a> it writes "<a>", goes down to "<b/>", whose end tag is empty, finds no sibling,
// writes "</a>" while climbing, and stops at the document node.
std::string TagDocument::Serialize() const {
    std::string out = mPrefix;
    int cur = mNodes[kDocument].firstChild;
    while (cur != kNone) {
        const Node& node = mNodes[cur];
        out += node.raw;
        if (node.kind == Kind::kElement && node.firstChild != kNone) {
            cur = node.firstChild;
            continue;
        }
        if (node.kind == Kind::kElement) out += node.endTag;
        // Climb until a node with a next sibling, closing the parents passed.
        while (cur != kNone) {
            if (mNodes[cur].next != kNone) {
                cur = mNodes[cur].next;
                break;
            }
            const int up = mNodes[cur].parent;
            if (up == kDocument) {
                cur = kNone;
                break;
            }
            out += mNodes[up].endTag;
            cur = up;
        }
    }
    return out;
}

int TagDocument::FirstChildElement(int parent) const {
    // The document node is accepted as a parent, which is how the root element is found.
    if (parent != kDocument && !IsElement(parent)) return kNone;
    for (int c = mNodes[parent].firstChild; c != kNone; c = mNodes[c].next) {
        if (mNodes[c].kind == Kind::kElement) return c;
    }
    return kNone;
}

int TagDocument::NextSiblingElement(int element) const {
    if (!IsElement(element)) return kNone;
    for (int c = mNodes[element].next; c != kNone; c = mNodes[c].next) {
        if (mNodes[c].kind == Kind::kElement) return c;
    }
    return kNone;
}

// Passing the last match as after continues the search behind it, so repeated calls visit all
// children of that name. Names are compared whole, including a prefix such as "sat:".
int TagDocument::FindChildElement(int parent, int after, const std::string& name) const {
    int c = after == kNone ? FirstChildElement(parent) : NextSiblingElement(after);
    if (after != kNone && mNodes[after].parent != parent) return kNone;
    for (; c != kNone; c = NextSiblingElement(c)) {
        if (mNodes[c].name == name) return c;
    }
    return kNone;
}

// The reference points into the node vector, so it lasts only until the next node is added.
const std::string& TagDocument::Name(int element) const {
    static const std::string kEmpty;
    return IsElement(element) ? mNodes[element].name : kEmpty;
}

// Joins the element's own text and skips what lies inside child elements: x<!-- c -->y gives "xy".
std::string TagDocument::GetText(int element) const {
    std::string text;
    if (!IsElement(element)) return text;
    for (int c = mNodes[element].firstChild; c != kNone; c = mNodes[c].next) {
        const Node& node = mNodes[c];
        if (node.kind == Kind::kText) {
            text += DecodeXmlText(node.raw);
        } else if (node.kind == Kind::kCData) {
            // Nine characters open the section and three close it, so the 13 characters of
            // <![CDATA[a]]> leave one, "a".
            text += NormalizeLineEnds(node.raw.substr(9, node.raw.size() - 12));
        }
    }
    return text;
}

// Must run before children are added, because a self-closing element has no end tag and they would
// be saved behind its "/>".
void TagDocument::OpenUp(int element) {
    Node& e = mNodes[element];
    if (!e.selfClosing) return;
    // "<name attrs/>" becomes "<name attrs>" and "</name>".
    e.raw.erase(e.raw.size() - 2);
    e.raw += ">";
    e.endTag = "</" + e.name + ">";
    e.selfClosing = false;
}

// Replaces all direct character data with one text node and keeps child elements and comments:
// setting "x" on a<b/>c gives x<b/>. White space between child elements counts as character data
// and goes too.
void TagDocument::SetText(int element, const std::string& text) {
    if (!IsElement(element)) return;
    OpenUp(element);
    auto isData = [this](int c) { return mNodes[c].kind == Kind::kText || mNodes[c].kind == Kind::kCData; };
    // The new text goes where the first run of character data stood.
    int first = mNodes[element].firstChild;
    while (first != kNone && !isData(first)) first = mNodes[first].next;
    // This ends on a node that is not character data, so it survives the removal below and can
    // mark the place. Without any text to replace it is kNone, and the new text goes last.
    int place = first;
    while (place != kNone && isData(place)) place = mNodes[place].next;
    int c = mNodes[element].firstChild;
    while (c != kNone) {
        // Read before Unlink, which clears the link.
        const int next = mNodes[c].next;
        if (isData(c)) Unlink(c);
        c = next;
    }
    if (!text.empty()) LinkBefore(element, place, NewNode(Kind::kText, EscapeXmlText(text)));
}

bool TagDocument::IsBlankText(int node) const {
    if (node == kNone || mNodes[node].kind != Kind::kText) return false;
    for (char c : mNodes[node].raw) {
        if (!IsSpace(c)) return false;
    }
    return true;
}

// Succeeds only when blank text with a line break stands right before the node, so "\r\n\t\t"
// gives two tabs. Otherwise indent is left untouched.
bool TagDocument::LineIndent(int node, std::string* indent) const {
    const int prev = mNodes[node].prev;
    if (!IsBlankText(prev)) return false;
    const std::string& ws = mNodes[prev].raw;
    const size_t br = ws.find_last_of("\r\n");
    if (br == std::string::npos) return false;
    *indent = ws.substr(br + 1);
    return true;
}

int TagDocument::InsertElementAfter(int sibling, const std::string& name) {
    if (!IsElement(sibling)) return kNone;
    const int parent = mNodes[sibling].parent;
    // Taken before anything is inserted, so the line break and the new element both land between
    // the sibling and its old follower. The white space that followed the sibling then follows the
    // new element.
    const int before = mNodes[sibling].next;
    std::string indent;
    if (LineIndent(sibling, &indent)) LinkBefore(parent, before, NewNode(Kind::kText, mLineEnd + indent));
    const int e = NewElement(name);
    LinkBefore(parent, before, e);
    return e;
}

int TagDocument::AppendChildElement(int parent, const std::string& name) {
    if (!IsElement(parent)) return kNone;
    OpenUp(parent);
    int lastElement = kNone;
    for (int c = mNodes[parent].lastChild; c != kNone && lastElement == kNone; c = mNodes[c].prev) {
        if (mNodes[c].kind == Kind::kElement) lastElement = c;
    }
    std::string childIndent;
    std::string parentIndent;
    const bool parentLined = LineIndent(parent, &parentIndent);
    bool lined;
    if (lastElement != kNone) {
        // The last child sets the pattern for the new one; a first child is placed one tab deeper
        // than its parent, and only if the parent has its own line.
        lined = LineIndent(lastElement, &childIndent);
    } else {
        lined = parentLined;
        childIndent = parentIndent + "\t";
    }
    // White space before the parent's end tag must stay last. In <p>\r\n\t<a/>\r\n</p> the new
    // line and element go ahead of the final "\r\n", so the end tag keeps its line.
    const int trailing = IsBlankText(mNodes[parent].lastChild) ? mNodes[parent].lastChild : kNone;
    if (lined) LinkBefore(parent, trailing, NewNode(Kind::kText, mLineEnd + childIndent));
    const int e = NewElement(name);
    LinkBefore(parent, trailing, e);
    if (lined && trailing == kNone) {
        // The end tag goes back to its own line at the parent's indentation.
        LinkBefore(parent, kNone, NewNode(Kind::kText, mLineEnd + (parentLined ? parentIndent : "")));
    }
    return e;
}

}  // namespace swtag
