#include "xml_nesting.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// What the reader takes into an element name, or skips of a closing tag.
bool IsElementNameChar(char c)
{
    return c != '\0' && !IsXmlBlank(c) && strchr("/>?", c) == nullptr;
}

bool IsAttributeNameChar(char c)
{
    return c != '\0' && !IsXmlBlank(c) && strchr("/<>=?!", c) == nullptr;
}

// The reader's walk over a document, keeping only the position and the
// element level. Each step returns false at a syntax error, with the
// position where the reader reports it.
class NestingScan {
public:
    explicit NestingScan(const std::string& text) : m_text(text) {}

    XmlNesting Run(size_t limit)
    {
        if (Follows("\xEF\xBB\xBF")) {
            m_pos = 3;
        }
        bool ok = true;
        while (ok && m_deepest <= limit) {
            if (m_depth == 0) {
                SkipWhile(IsXmlBlank);
                if (At() == '\0') {
                    break;
                }
                ok = At() == '<' && Markup();
            } else if (Follows("</")) {
                ok = ClosingTag();
            } else if (At() == '<') {
                ok = Markup();
            } else if (At() == '\0') {
                ok = false;
            } else {
                SkipWhile([](char c) { return c != '<' && c != '\0'; });  // text
            }
        }
        XmlNesting result;
        result.depth = m_deepest;
        result.error = ok ? std::string::npos : m_pos;
        return result;
    }

private:
    // The byte `ahead` of the position; '\0' past the end, as the reader
    // reads a copy of the text that ends with one.
    char At(size_t ahead = 0) const
    {
        const size_t at = m_pos + ahead;
        return at < m_text.size() ? m_text[at] : '\0';
    }

    bool Follows(const char* word) const
    {
        for (size_t i = 0; word[i] != '\0'; ++i) {
            if (At(i) != word[i]) {
                return false;
            }
        }
        return true;
    }

    void SkipWhile(bool (*test)(char))
    {
        while (test(At())) {
            ++m_pos;
        }
    }

    // To just past the next `end`.
    bool SkipPast(const char* end)
    {
        while (!Follows(end)) {
            if (At() == '\0') {
                return false;
            }
            ++m_pos;
        }
        m_pos += strlen(end);
        return true;
    }

    // Anything that starts with '<' but is no closing tag.
    bool Markup()
    {
        ++m_pos;
        if (At() == '?') {  // the declaration or a processing instruction
            ++m_pos;
            return SkipPast("?>");
        }
        if (At() != '!') {
            return Element();
        }
        if (Follows("!--")) {
            m_pos += 3;
            return SkipPast("-->");
        }
        if (Follows("![CDATA[")) {
            m_pos += 8;
            return SkipPast("]]>");
        }
        if (Follows("!DOCTYPE") && IsXmlBlank(At(8))) {
            m_pos += 9;
            return Doctype();
        }
        ++m_pos;
        return SkipPast(">");
    }

    // Up to the first '>' outside brackets, which nest.
    bool Doctype()
    {
        while (At() != '>') {
            if (At() == '\0') {
                return false;
            }
            if (At() != '[') {
                ++m_pos;
                continue;
            }
            ++m_pos;
            for (size_t brackets = 1; brackets > 0; ++m_pos) {
                switch (At()) {
                    case '[':
                        ++brackets;
                        break;
                    case ']':
                        --brackets;
                        break;
                    case '\0':
                        return false;
                    default:
                        break;
                }
            }
        }
        ++m_pos;
        return true;
    }

    // A start tag or an empty-element tag, from its name on: either is a
    // level the reader enters, the first until its closing tag.
    bool Element()
    {
        const size_t name = m_pos;
        SkipWhile(IsElementNameChar);
        if (m_pos == name) {
            return false;
        }
        SkipWhile(IsXmlBlank);
        while (IsAttributeNameChar(At())) {
            SkipWhile(IsAttributeNameChar);
            SkipWhile(IsXmlBlank);
            if (At() != '=') {
                return false;
            }
            ++m_pos;
            SkipWhile(IsXmlBlank);
            const char quote = At();
            if (quote != '\'' && quote != '"') {
                return false;
            }
            ++m_pos;
            while (At() != quote && At() != '\0') {
                ++m_pos;
            }
            if (At() != quote) {
                return false;
            }
            ++m_pos;
            SkipWhile(IsXmlBlank);
        }
        if (At() == '>') {
            ++m_pos;
            ++m_depth;
            m_deepest = std::max(m_deepest, m_depth);
            return true;
        }
        if (At() == '/') {
            ++m_pos;
            if (At() == '>') {
                ++m_pos;
                m_deepest = std::max(m_deepest, m_depth + 1);
                return true;
            }
        }
        return false;
    }

    // Whatever name it holds: the reader does not compare it.
    bool ClosingTag()
    {
        m_pos += 2;
        SkipWhile(IsElementNameChar);
        SkipWhile(IsXmlBlank);
        if (At() != '>') {
            return false;
        }
        ++m_pos;
        --m_depth;
        return true;
    }

    const std::string& m_text;
    size_t m_pos = 0;
    size_t m_depth = 0;    // of the element whose content is being read
    size_t m_deepest = 0;  // of any element so far
};

}  // namespace

XmlNesting ScanXmlNesting(const std::string& document, size_t limit)
{
    return NestingScan(document).Run(limit);
}
