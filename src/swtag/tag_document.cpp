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
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || u >= 0x80;
}

bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool StartsWith(const std::string& text, size_t pos, const char* prefix) {
    return text.compare(pos, std::strlen(prefix), prefix) == 0;
}

// Line ends of CDATA content as a reader sees them.
std::string NormalizeLineEnds(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            out.push_back(raw[i]);
        }
    }
    return out;
}

}  // namespace

TagDocument::TagDocument() : mEncoding(Encoding::kUtf8) { Clear(); }

void TagDocument::Clear() {
    mNodes.clear();
    mPrefix.clear();
    mLineEnd = "\r\n";
    NewNode(Kind::kDocument, "");
}

bool TagDocument::IsElement(int node) const {
    return node > 0 && static_cast<size_t>(node) < mNodes.size() && mNodes[node].kind == Kind::kElement;
}

int TagDocument::NewNode(Kind kind, const std::string& raw) {
    Node n;
    n.kind = kind;
    n.raw = raw;
    n.selfClosing = false;
    n.parent = n.firstChild = n.lastChild = n.prev = n.next = kNone;
    mNodes.push_back(n);
    return static_cast<int>(mNodes.size() - 1);
}

int TagDocument::NewElement(const std::string& name) {
    int e = NewNode(Kind::kElement, "<" + name + ">");
    mNodes[e].name = name;
    mNodes[e].endTag = "</" + name + ">";
    return e;
}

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
    const std::string text = marked ? input.substr(3) : input;
    const size_t n = text.size();
    mLineEnd = text.find("\r\n") != std::string::npos || text.find('\n') == std::string::npos ? "\r\n" : "\n";

    int parent = kDocument;
    bool haveRoot = false;
    size_t elements = 0;
    size_t pos = 0;
    bool ok = true;
    while (ok && pos < n) {
        if (text[pos] != '<') {
            size_t end = text.find('<', pos);
            if (end == std::string::npos) end = n;
            std::string run = text.substr(pos, end - pos);
            if (parent == kDocument) {
                for (char c : run) {
                    if (!IsSpace(c)) ok = false;
                }
                if (!ok) break;
            }
            LinkBefore(parent, kNone, NewNode(Kind::kText, run));
            pos = end;
            continue;
        }
        size_t end;
        if (StartsWith(text, pos, "<?")) {
            end = text.find("?>", pos + 2);
            if (end == std::string::npos || !IsNameStart(text[pos + 2])) break;
            size_t t = pos + 2;
            while (t < end && IsNameChar(text[t])) ++t;
            std::string target = text.substr(pos + 2, t - pos - 2);
            if (t < end && !IsSpace(text[t])) break;
            const bool declaration = target.size() == 3 && (target[0] | 0x20) == 'x' &&
                                     (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l';
            if (declaration && (pos != 0 || target != "xml")) break;
            end += 2;
            LinkBefore(parent, kNone, NewNode(Kind::kMarkup, text.substr(pos, end - pos)));
        } else if (StartsWith(text, pos, "<!--")) {
            end = text.find("-->", pos + 4);
            if (end == std::string::npos) break;
            end += 3;
            LinkBefore(parent, kNone, NewNode(Kind::kMarkup, text.substr(pos, end - pos)));
        } else if (StartsWith(text, pos, "<![CDATA[")) {
            end = text.find("]]>", pos + 9);
            if (parent == kDocument || end == std::string::npos) break;
            end += 3;
            LinkBefore(parent, kNone, NewNode(Kind::kCData, text.substr(pos, end - pos)));
        } else if (StartsWith(text, pos, "<!DOCTYPE")) {
            if (parent != kDocument || haveRoot) break;
            // The internal subset may hold ">" inside brackets and quotes.
            int depth = 0;
            char quote = 0;
            end = pos + 9;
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
            if (end >= n) break;
            ++end;
            LinkBefore(parent, kNone, NewNode(Kind::kMarkup, text.substr(pos, end - pos)));
        } else if (StartsWith(text, pos, "<!")) {
            break;
        } else if (StartsWith(text, pos, "</")) {
            if (parent == kDocument) break;
            size_t t = pos + 2;
            while (t < n && IsNameChar(text[t])) ++t;
            if (text.compare(pos + 2, t - pos - 2, mNodes[parent].name) != 0 ||
                t - pos - 2 != mNodes[parent].name.size())
                break;
            while (t < n && IsSpace(text[t])) ++t;
            if (t >= n || text[t] != '>') break;
            end = t + 1;
            mNodes[parent].endTag = text.substr(pos, end - pos);
            parent = mNodes[parent].parent;
        } else {
            if (pos + 1 >= n || !IsNameStart(text[pos + 1])) break;
            if (parent == kDocument && haveRoot) break;
            if (++elements > kMaxElements) break;
            size_t t = pos + 1;
            while (t < n && IsNameChar(text[t])) ++t;
            std::string name = text.substr(pos + 1, t - pos - 1);
            bool closed = false;
            bool selfClosing = false;
            bool good = true;
            while (good && !closed) {
                const size_t before = t;
                while (t < n && IsSpace(text[t])) ++t;
                if (t >= n) {
                    good = false;
                } else if (text[t] == '>') {
                    closed = true;
                    ++t;
                } else if (StartsWith(text, t, "/>")) {
                    closed = selfClosing = true;
                    t += 2;
                } else if (t == before || !IsNameStart(text[t])) {
                    good = false;  // attributes are separated by white space
                } else {
                    while (t < n && IsNameChar(text[t])) ++t;
                    while (t < n && IsSpace(text[t])) ++t;
                    if (t >= n || text[t] != '=') {
                        good = false;
                        break;
                    }
                    ++t;
                    while (t < n && IsSpace(text[t])) ++t;
                    if (t >= n || (text[t] != '"' && text[t] != '\'')) {
                        good = false;
                        break;
                    }
                    const size_t close = text.find(text[t], t + 1);
                    if (close == std::string::npos ||
                        std::memchr(text.data() + t + 1, '<', close - t - 1) != nullptr) {
                        good = false;
                        break;
                    }
                    t = close + 1;
                }
            }
            if (!good) break;
            end = t;
            int e = NewNode(Kind::kElement, text.substr(pos, end - pos));
            mNodes[e].name = name;
            mNodes[e].selfClosing = selfClosing;
            LinkBefore(parent, kNone, e);
            if (parent == kDocument) haveRoot = true;
            if (!selfClosing) parent = e;
        }
        pos = end;
    }
    if (pos < n || parent != kDocument || !haveRoot) {
        Clear();
        return false;
    }
    if (marked) mPrefix = kUtf8Mark;
    return true;
}

bool TagDocument::LoadBytes(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        mEncoding = Encoding::kUtf16LE;
        if (bytes.size() % 2 != 0) {
            Clear();
            return false;
        }
        std::u16string units;
        units.reserve((bytes.size() - 2) / 2);
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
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

int TagDocument::FindChildElement(int parent, int after, const std::string& name) const {
    int c = after == kNone ? FirstChildElement(parent) : NextSiblingElement(after);
    if (after != kNone && mNodes[after].parent != parent) return kNone;
    for (; c != kNone; c = NextSiblingElement(c)) {
        if (mNodes[c].name == name) return c;
    }
    return kNone;
}

const std::string& TagDocument::Name(int element) const {
    static const std::string kEmpty;
    return IsElement(element) ? mNodes[element].name : kEmpty;
}

std::string TagDocument::GetText(int element) const {
    std::string text;
    if (!IsElement(element)) return text;
    for (int c = mNodes[element].firstChild; c != kNone; c = mNodes[c].next) {
        const Node& node = mNodes[c];
        if (node.kind == Kind::kText) {
            text += DecodeXmlText(node.raw);
        } else if (node.kind == Kind::kCData) {
            text += NormalizeLineEnds(node.raw.substr(9, node.raw.size() - 12));
        }
    }
    return text;
}

void TagDocument::OpenUp(int element) {
    Node& e = mNodes[element];
    if (!e.selfClosing) return;
    // "<name attrs/>" becomes "<name attrs>" and "</name>".
    e.raw.erase(e.raw.size() - 2);
    e.raw += ">";
    e.endTag = "</" + e.name + ">";
    e.selfClosing = false;
}

void TagDocument::SetText(int element, const std::string& text) {
    if (!IsElement(element)) return;
    OpenUp(element);
    auto isData = [this](int c) {
        return mNodes[c].kind == Kind::kText || mNodes[c].kind == Kind::kCData;
    };
    // The new text goes where the first run of character data stood.
    int first = mNodes[element].firstChild;
    while (first != kNone && !isData(first)) first = mNodes[first].next;
    int place = first;
    while (place != kNone && isData(place)) place = mNodes[place].next;
    int c = mNodes[element].firstChild;
    while (c != kNone) {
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
        lined = LineIndent(lastElement, &childIndent);
    } else {
        lined = parentLined;
        childIndent = parentIndent + "\t";
    }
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
