/*
 * Parses an XML property list into a PlistValue tree using Qt's QXmlStreamReader. Reader walks the
 * token stream recursively. read checks the <plist> wrapper and that only whitespace and the like
 * follow it. readValue dispatches on the element name to readDict, readArray or a scalar read
 * through readText. Each step leaves the reader on the end element of what it consumed. An error
 * is recorded once in error_ with the current line number and passed upward as an empty optional;
 * name_ holds the element whose text is being read, for those messages.
 */
#include "launchd/plist.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <algorithm>

namespace launchd {

namespace {

// The value directly inside <plist> is level 1 and each nested dict or array adds one, so 64
// levels pass and the 65th fails; this bounds the recursion.
constexpr int maxDepth = 64;

class Reader {
public:
    explicit Reader(std::string_view xml)
        : xml_(QByteArray(xml.data(), static_cast<int>(xml.size())))
    {
    }

    PlistResult read()
    {
        PlistResult result;
        // The first element must be <plist>; its attributes, such as version, are not checked.
        if (!nextElement() || !xml_.isStartElement() || xml_.name() != QLatin1String("plist")) {
            result.error = failure("the document is no plist");
            return result;
        }
        if (!nextElement() || !xml_.isStartElement()) {
            result.error = failure("the plist holds no value");
            return result;
        }
        // Depth starts at 1 for the value directly inside <plist>.
        auto value = readValue(1);
        if (!value) {
            result.error = error_;
            return result;
        }
        // After the value, the next element must be an end element; a second value inside <plist>
        // is a start element and fails.
        if (!nextElement() || !xml_.isEndElement()) {
            result.error = failure("the plist holds more than one value");
            return result;
        }
        // The rest may hold only whitespace, comments and the like. Running the reader to its end
        // also lets syntax errors after </plist> show up in hasError.
        while (!xml_.atEnd()) {
            xml_.readNext();
            if (xml_.isStartElement() || (xml_.isCharacters() && !xml_.isWhitespace())) {
                result.error = failure("content after the plist");
                return result;
            }
        }
        if (xml_.hasError()) {
            // hasError is true here, so failure ignores the empty text and returns the reader's
            // own error string.
            result.error = failure("");
            return result;
        }
        result.value = std::move(value);
        return result;
    }

private:
    // Moves to the next start or end element, skipping whitespace, comments,
    // processing instructions and the document type. Stray text is an error.
    bool nextElement()
    {
        // Invalid marks a reader error, whose text failure later takes from the reader's error
        // string.
        while (!xml_.atEnd()) {
            switch (xml_.readNext()) {
            case QXmlStreamReader::StartElement:
            case QXmlStreamReader::EndElement:
                return true;
            case QXmlStreamReader::Characters:
                if (!xml_.isWhitespace())
                    return false;
                break;
            case QXmlStreamReader::Invalid:
                return false;
            default:
                break;
            }
        }
        return false;
    }

    // The text of a scalar element, the reader standing on its start element;
    // afterwards it stands on the end element. Nested elements and entity
    // references that could not be resolved are errors.
    std::optional<QString> readText()
    {
        QString text;
        while (!xml_.atEnd()) {
            switch (xml_.readNext()) {
            case QXmlStreamReader::Characters:
                // Text can arrive in several Characters tokens, e.g. split by a comment or a CDATA
                // section, so the pieces are joined.
                text += xml_.text();
                break;
            case QXmlStreamReader::EndElement:
                return text;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            case QXmlStreamReader::EntityReference:
                // An entity the reader could not resolve, e.g. &foo; without a declaration, is
                // reported instead of dropped.
                error_ = failure("unknown entity &" + xml_.name().toString().toStdString() + ";");
                return std::nullopt;
            default:
                // A nested element such as <string><b/></string> lands here.
                error_ = failure("unexpected content in <" + name_.toStdString() + ">");
                return std::nullopt;
            }
        }
        error_ = failure("unterminated <" + name_.toStdString() + ">");
        return std::nullopt;
    }

    std::string failure(std::string const& what)
    {
        // A reader error, e.g. mismatched tags, takes precedence over the given text.
        if (xml_.hasError())
            return "line " + std::to_string(xml_.lineNumber()) + ": " + xml_.errorString().toStdString();
        return "line " + std::to_string(xml_.lineNumber()) + ": " + what;
    }

    std::optional<PlistValue> fail(std::string const& what)
    {
        error_ = failure(what);
        return std::nullopt;
    }

    // The reader stands on the value's start element; on success it stands
    // on the value's end element.
    std::optional<PlistValue> readValue(int depth)
    {
        if (depth > maxDepth)
            return fail("values nested too deeply");

        const QString name = xml_.name().toString();
        // name_ is set before dispatch so that readText messages name this element; readDict sets
        // it to key while a key is read.
        name_ = name;
        PlistValue value;
        // Containers return at once, since each builds its own value.
        if (name == QLatin1String("dict"))
            return readDict(depth);
        if (name == QLatin1String("array"))
            return readArray(depth);
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            value.type = PlistValue::Type::Boolean;
            value.boolean = name == QLatin1String("true");
            auto text = readText();
            if (!text)
                return std::nullopt;
            // <true/> and <true></true> are both accepted, and whitespace inside is tolerated, but
            // any other text fails.
            if (!text->trimmed().isEmpty())
                return fail("a boolean holds text");
        } else {
            static const std::pair<const char*, PlistValue::Type> scalars[] = {
                {"string", PlistValue::Type::String}, {"integer", PlistValue::Type::Integer},
                {"real", PlistValue::Type::Real},     {"date", PlistValue::Type::Date},
                {"data", PlistValue::Type::Data},
            };
            auto const* scalar = std::find_if(std::begin(scalars), std::end(scalars),
                [&](auto const& s) { return name == QLatin1String(s.first); });
            if (scalar == std::end(scalars))
                return fail("unknown element <" + name.toStdString() + ">");
            value.type = scalar->second;
            auto text = readText();
            if (!text)
                return std::nullopt;
            // The text is stored as UTF-8 without checks: integers, reals, dates and data are
            // neither validated nor decoded.
            value.text = text->toStdString();
        }
        return value;
    }

    std::optional<PlistValue> readArray(int depth)
    {
        PlistValue array;
        array.type = PlistValue::Type::Array;
        // Each pass either meets the array's end element or reads one whole item; readValue leaves
        // the reader on that item's end, so nextElement moves to the next sibling.
        while (nextElement()) {
            if (xml_.isEndElement())
                return array;
            auto item = readValue(depth + 1);
            if (!item)
                return std::nullopt;
            array.items.push_back(std::move(*item));
        }
        // nextElement fails at the document's end, on stray text or on a reader error.
        return fail("unterminated <array>");
    }

    std::optional<PlistValue> readDict(int depth)
    {
        PlistValue dict;
        dict.type = PlistValue::Type::Dict;
        while (nextElement()) {
            if (xml_.isEndElement())
                return dict;
            // A dict holds pairs of <key> and a value, so a value without a key fails here.
            if (xml_.name() != QLatin1String("key"))
                return fail("a <dict> entry does not start with <key>");
            name_ = xml_.name().toString();
            auto key = readText();
            if (!key)
                return std::nullopt;
            // A key must be followed by a start element; </dict> right after a key fails.
            if (!nextElement() || !xml_.isStartElement())
                return fail("the key \"" + key->toStdString() + "\" has no value");
            auto value = readValue(depth + 1);
            if (!value)
                return std::nullopt;
            // Repeated keys are all kept in file order; find returns the last one.
            dict.entries.push_back({key->toStdString(), std::move(*value)});
        }
        return fail("unterminated <dict>");
    }

    QXmlStreamReader xml_;
    QString name_;  // the element whose text is being read
    std::string error_;
};

} // namespace

PlistValue const* PlistValue::find(std::string_view key) const
{
    if (type != Type::Dict)
        return nullptr;
    // Searching from the back lets the last of repeated keys win, so two Label entries yield the
    // second.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->key == key)
            return &it->value;
    return nullptr;
}

PlistResult parsePlist(std::string_view xml)
{
    // A fresh Reader per call, so error_ and name_ never carry over between documents.
    return Reader(xml).read();
}

} // namespace launchd
