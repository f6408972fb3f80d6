/*
 * Keeps parameters in a rapidjson document whose top level is always made an object, and reads
 * them back as text. JsonParams is the read-only base; its static helpers are also used by other
 * readers. JsonFileParams loads a file into that document, drops ignored keys, and on each change
 * converts the text into a typed JSON value, then rewrites the whole file. A file that failed to
 * load is renamed aside once, before the first write, so its content is not lost. The file path,
 * the load failure and the renamed copy are tracked in members shared by load, readyToWrite,
 * setValue and removeValue.
 */
#include "service-runtime/params/json_params.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "service-runtime/params/secret_parameters.h"
#include "common/util/assertion.h"
#include "jsontext/parse.h"
#include "osapi/files.h"

namespace common {

namespace {

// Suffix for the temporary file that osapi::replaceFile writes before replacing the parameter
// file.
constexpr std::string_view kTemporarySuffix = ".tmp";
// Appended to the full file name: "settings.json" is kept aside as "settings.json.corrupt".
constexpr std::string_view kCorruptSuffix = ".corrupt";
// Parameter files hold key material ("Salt", "Encrypted").
constexpr mode_t kParameterFileMode = 0600;

// Nothing when the writer refuses a value (JSON has no infinity, and a
// number too large for a double reads as one): what it wrote so far is no
// document.
std::optional<std::string> prettyJson(rapidjson::Value const& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer); // four-space indentation
    // Accept stops at the first value the writer refuses, so a partial buffer is never returned.
    if (!value.Accept(writer))
        return std::nullopt;
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Numbers beyond a double's range ("1.8e308", "1e310") read as infinity, which JSON cannot write:
// each becomes the text it reads as ("inf", "-inf"), so reads stay the same
// and the document can still be saved.
void makeWritable(rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator)
{
    // Example: "1e310" read with HugeNumbers::Read is infinity, and is rewritten as the string
    // "inf", which getValueAsString also gives for the number.
    if (value.IsDouble() && !std::isfinite(value.GetDouble())) {
        const auto text = JsonParams::getValueAsString(value);
        value.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    } else if (value.IsObject()) {
        for (auto& member : value.GetObject())
            makeWritable(member.value, allocator);
    } else if (value.IsArray()) {
        for (auto& element : value.GetArray())
            makeWritable(element, allocator);
    }
}

bool isBlank(std::string_view text)
{
    // Only space, tab, CR and LF count as blank; empty text is blank as well.
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The JSON value a written text is stored as. A text becomes a number only
// when that number reads back as exactly the same text, so that writing a
// value never changes it: "7" is stored as 7, "007", "+7", "2.10", "1e5" and
// integers beyond 64 bits stay strings.
rapidjson::Value toJsonValue(std::string const& key, std::string const& text,
                             rapidjson::Document::AllocatorType& allocator)
{
    rapidjson::Value value;
    value.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    // DeviceName and Labels are stored as strings whatever they hold, so "123" stays text for
    // them; empty text also stays an empty string.
    if (key == "DeviceName" || key == "Labels" || text.empty())
        return value;

    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // A leading '-' is tried as int64; "-7" becomes -7, while "-07" parses but prints back as "-7"
    // and stays a string.
    if (text.front() == '-') {
        std::int64_t number = 0;
        const auto [stop, error] = std::from_chars(begin, end, number);
        if (error == std::errc() && stop == end) {
            if (std::to_string(number) == text)
                value.SetInt64(number);
            // Once the text parsed fully as an integer, it is never tried as a double, whether or
            // not it was converted.
            return value;
        }
    } else {
        std::uint64_t number = 0;
        const auto [stop, error] = std::from_chars(begin, end, number);
        if (error == std::errc() && stop == end) {
            // Values above INT64_MAX stay strings, so "18446744073709551615" parses but is kept as
            // text. "+7" fails here, since from_chars takes no '+', and fails the double parse
            // too.
            if (number <= static_cast<std::uint64_t>(INT64_MAX) && std::to_string(number) == text)
                value.SetUint64(number);
            return value;
        }
    }

    // Text the integer parses could not consume fully lands here, such as "2.5" or "1e5".
    double number = 0;
    const auto [stop, error] = std::from_chars(begin, end, number);
    if (error == std::errc() && stop == end && std::isfinite(number)) {
        rapidjson::Value candidate(number);
        // The double is kept only if {:g} prints it back unchanged: "2.5" becomes 2.5, while
        // "2.10" (printed "2.1") and "3.1415926" (printed "3.14159") stay strings.
        if (JsonParams::getValueAsString(candidate) == text)
            value.SetDouble(number);
    }
    return value;
}

} // namespace

// ---------------------------------------------------------------- JsonParams

JsonParams::JsonParams(std::unique_ptr<ILogger> logger)
    : document_(std::make_unique<rapidjson::Document>()), logger_(std::move(logger))
{
    // The base starts as an empty object, so lookups work before any document is set.
    document_->SetObject();
}

JsonParams::~JsonParams() = default;

std::unique_ptr<rapidjson::Document> JsonParams::parseJsonFromString(std::string const& text, std::string* error)
{
    auto document = std::make_unique<rapidjson::Document>();
    // The error text is cleared first, so an empty error after the call means the parse succeeded.
    if (error)
        error->clear();
    // Empty text returns the new document unchanged, which is null rather than an object; load
    // turns it into an object afterwards.
    if (text.empty())
        return document;
    // A number too big for a double costs the file none of its other keys.
    if (const auto parsed = jsontext::parse(*document, text, jsontext::kMaxDepth, jsontext::HugeNumbers::Read);
        !parsed && error)
        *error = parsed.message();
    // Whatever the parse left, a non-object top level becomes an empty object, so a top-level
    // array or scalar yields no keys.
    if (!document->IsObject())
        document->SetObject();
    // Run on every parsed document so it can always be saved again by prettyJson.
    makeWritable(*document, document->GetAllocator());
    return document;
}

// The single text form of every JSON value, shared by reads, the write check in
// JsonFileParams::setValue and toJsonValue.
std::string JsonParams::getValueAsString(rapidjson::Value const& value)
{
    switch (value.GetType()) {
    case rapidjson::kNullType:
        // Null reads as empty text, which Params treats the same as an absent key.
        return {};
    case rapidjson::kFalseType:
        return "false";
    case rapidjson::kTrueType:
        return "true";
    case rapidjson::kStringType:
        return std::string(value.GetString(), value.GetStringLength());
    case rapidjson::kNumberType:
        // Int64 is checked first, so only values above INT64_MAX take the Uint64 branch.
        if (value.IsInt64())
            return std::to_string(value.GetInt64());
        if (value.IsUint64())
            return std::to_string(value.GetUint64());
        if (value.IsDouble())
            return fmt::format("{:g}", value.GetDouble()); // as a text stream writes it by default
        BOOST_ASSERT_MSG(false, "Unhandled JSON integer type");
        return "(invalid)";
    case rapidjson::kObjectType:
    case rapidjson::kArrayType:
        // Objects and arrays come back as their indented JSON text.
        return prettyJson(value).value_or("(invalid)");
    }
    return "(invalid)";
}

std::string JsonParams::getValue(rapidjson::Value const& document, std::string const& key,
                                 std::string const& defaultValue)
{
    if (!document.IsObject())
        return defaultValue;
    const auto member = document.FindMember(key);
    // A member holding null returns empty text, not defaultValue.
    return member != document.MemberEnd() ? getValueAsString(member->value) : defaultValue;
}

bool JsonParams::hasValue(rapidjson::Value const& document, std::string const& key)
{
    return document.IsObject() && document.FindMember(key) != document.MemberEnd();
}

std::set<std::string> JsonParams::getKeys(rapidjson::Value const& document)
{
    std::set<std::string> keys;
    if (document.IsObject())
        for (auto const& member : document.GetObject())
            keys.emplace(member.name.GetString(), member.name.GetStringLength());
    return keys;
}

void JsonParams::setDocument(std::unique_ptr<rapidjson::Document> document)
{
    // The previous document is destroyed here, so references taken from document() before the call
    // must not be used afterwards.
    document_ = std::move(document);
}

IParams::AccessLevel JsonParams::accessLevel() const
{
    return AccessLevel::ReadOnly;
}

std::string JsonParams::getValue(std::string const& key, std::string const& defaultValue) const
{
    return getValue(*document_, key, defaultValue);
}

bool JsonParams::setValue(std::string const& key, std::string const&, bool)
{
    // Every change to the base class is refused: logged, asserted in debug builds, and answered
    // with false.
    logger_.warning("Modifing value '{}' is not supported!", key);
    BOOST_ASSERT_MSG(false, "Modifing value is not supported!");
    return false;
}

bool JsonParams::hasValue(std::string const& key) const
{
    return hasValue(*document_, key);
}

bool JsonParams::removeValue(std::string const& key)
{
    logger_.warning("Removing value '{}' is not supported!", key);
    BOOST_ASSERT_MSG(false, "Removing value is not supported!");
    return false;
}

std::set<std::string> JsonParams::getKeys() const
{
    return getKeys(*document_);
}

// ------------------------------------------------------------ JsonFileParams

JsonFileParams::JsonFileParams(std::filesystem::path path, AccessLevel accessLevel, std::set<std::string> ignoredKeys)
    : JsonParams(ILogger::create("JsonFileParams")),
      path_(std::move(path)),
      accessLevel_(accessLevel),
      ignoredKeys_(std::move(ignoredKeys))
{
    // Loading happens in the constructor, so the object is usable as soon as it exists.
    load();
}

JsonFileParams::~JsonFileParams() = default;

void JsonFileParams::load()
{
    // The document is replaced below: always reach it through document().
    const auto finish = [this] {
        // Fetched inside the lambda because setDocument below replaces the document after the
        // lambda is created.
        auto& document = this->document();
        if (!document.IsObject()) {
            logger().debug("The parsed json is not an object, setting it as an object. Filename: {}", path_.string());
            document.SetObject();
            return;
        }
        // Ignored keys are removed from memory only, and setValue refuses them later, so they are
        // never written back by this object.
        for (auto const& key : ignoredKeys_) {
            const auto member = document.FindMember(key);
            if (member == document.MemberEnd())
                continue;
            document.RemoveMember(member);
            logger().debug("Ignoring {}", key);
        }
    };

    if (path_.empty()) {
        logger().error("The input file path is empty.");
        // Null, then finish, leaves an empty object in place of whatever was held.
        document().SetNull();
        return finish();
    }

    struct stat status {};
    if (::stat(path_.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            logger().info("The input file does not exist. Filename: {}", path_.string());
            // A missing file is not a failure: loadFailed_ stays false and the document keeps the
            // empty object from the constructor, so the first write creates the file.
            return;
        }
        logger().warning("Error checking if input file {} exists: {}", path_.string(), fmt_system_error{});
    }
    // Identifies the file being read, so readyToWrite can tell later whether the same file is
    // still at the path.
    failedDevice_ = status.st_dev;
    failedInode_ = status.st_ino;

    if (accessLevel_ == AccessLevel::ReadOnly)
        logger().debug("Opening input file in read-only mode: {}", path_.string());

    std::string content;
    std::error_code error;
    if (auto bytes = osapi::readFile(path_, error); !error) {
        content.assign(bytes.begin(), bytes.end());
    } else {
        FmtLogger("JsonFileParams::getFileContentAsString")
            .error("Failed to get file's contents {}, {}", path_.string(), fmt_ec{error});
        // After a read failure the content is empty, which parses without error; the blank check
        // below is then skipped because loadFailed_ is already set.
        loadFailed_ = true;
    }

    // Three leading bytes are dropped only when the content begins with exactly that sequence; the
    // size check ensures all three exist.
    if (content.size() > 2 && content.compare(0, 3, "\xEF\xBB\xBF") == 0)
        content.erase(0, 3);

    std::string parseError;
    auto parsed = parseJsonFromString(content, &parseError);
    if (!parseError.empty()) {
        logger().warning("Parse error occurred in file {}, error message: {}", path_.string(), parseError);
        // Even after a parse error the parsed document is kept as the content, so reads still see
        // whatever it holds.
        loadFailed_ = true;
    } else if (!loadFailed_ && isBlank(content)) {
        // No writer of ours leaves an empty file: what held the installation's
        // "Salt" was cut short, and is kept aside like any unreadable file.
        logger().warning("The input file is empty. Filename: {}", path_.string());
        loadFailed_ = true;
    }
    // The new document takes effect only here, after all checks, and finish then strips the
    // ignored keys from it.
    setDocument(std::move(parsed));
    finish();
}

bool JsonFileParams::readyToWrite()
{
    // Nothing to protect when loading succeeded, and nothing more to do once the file has been
    // handled.
    if (!loadFailed_ || corruptFileKeptAside_)
        return true;
    // Only the very file that failed to load is kept aside: another layer
    // object on the same path may have replaced it with a good one meanwhile.
    struct stat status {};
    if (::stat(path_.c_str(), &status) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            logger().error("Cannot check unreadable parameter file {}, not replacing it: {}", path_.string(),
                           fmt_system_error{});
            // An unknown state of the file blocks writing, so the unreadable file is never
            // overwritten blindly.
            return false;
        }
        corruptFileKeptAside_ = true; // gone meanwhile: nothing to keep
        return true;
    }
    // A different device or inode means the file that failed to load is no longer at the path, so
    // nothing is renamed.
    if (status.st_dev != failedDevice_ || status.st_ino != failedInode_) {
        corruptFileKeptAside_ = true; // already replaced by another writer
        return true;
    }
    auto aside = path_;
    aside += std::string(kCorruptSuffix);
    std::error_code error;
    std::filesystem::rename(path_, aside, error);
    if (error) {
        logger().error("Cannot keep unreadable parameter file {} aside as {}, not replacing it: {}", path_.string(),
                       aside.string(), fmt_ec{error});
        // If the rename fails, the write is refused and the flag stays clear, so the next write
        // tries again.
        return false;
    }
    logger().error("Parameter file {} could not be read, kept it aside as {}", path_.string(), aside.string());
    corruptFileKeptAside_ = true;
    return true;
}

bool JsonFileParams::setValue(std::string const& key, std::string const& value, bool)
{
    // Only ReadWrite allows a change; any other level is logged, asserted in debug builds and
    // refused.
    if (accessLevel_ != AccessLevel::ReadWrite) {
        logger().warning("JsonParams cannot modify value in read-only mode: {}", key);
        BOOST_ASSERT_MSG(false, "JsonParams value can't be modified in read-only mode");
        return false;
    }
    if (ignoredKeys_.contains(key)) {
        logger().error("Ignored setValue for {}", key);
        return false;
    }
    // Runs before the document changes, so a refused write leaves memory and file as they were.
    if (!readyToWrite())
        return false;

    auto& document = this->document();
    if (key == "InstallationId") {
        const auto previous = getValue(key, {});
        if (!previous.empty() && previous != value)
            logger().warning("Changing InstallationId from {} to {} in {}", previous, value, path_.string());
    }
    // Typed per toJsonValue: "7" is stored as the number 7, "007" as a string.
    auto converted = toJsonValue(key, value, document.GetAllocator());
    const auto member = document.FindMember(key);
    if (member != document.MemberEnd())
        member->value = std::move(converted);
    else
        document.AddMember(rapidjson::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()),
                                            document.GetAllocator()),
                           converted, document.GetAllocator());

    // Read back through getValueAsString; with toJsonValue's round-trip rule a stored number
    // prints as the written text, so a mismatch shows a conversion fault.
    const auto stored = getValue(key, {});
    if (stored == value)
        logger().debug("Value added successfully: {}, {}", key, loggableParameterValue(key, value));
    else if (stored.empty())
        logger().error("Cannot find recently added key: {}", key);
    else
        logger().error("setValue failed for {}, intended value: {}, verified value: {}", key,
                       loggableParameterValue(key, value), loggableParameterValue(key, stored));

    // Each call rewrites the whole file, whatever the number of changed keys.
    const bool saved = save();
    if (!saved)
        logger().error("Cannot save content into file: {}", path_.string());
    return saved;
}

bool JsonFileParams::removeValue(std::string const& key)
{
    // Only ReadOnly is refused here, whereas setValue requires ReadWrite.
    if (accessLevel_ == AccessLevel::ReadOnly) {
        logger().warning("JsonParams cannot remove value in read-only mode: {}", key);
        BOOST_ASSERT_MSG(false, "JsonParams value can't be removed in read-only mode");
        return false;
    }
    auto& document = this->document();
    const auto member = document.FindMember(key);
    if (member == document.MemberEnd())
        return false;
    if (!readyToWrite())
        return false;
    if (key == "InstallationId")
        logger().warning("Removing InstallationId {} in {}", getValueAsString(member->value), path_.string());
    // The document changes before save, so a failed save leaves memory without the key while the
    // file still has it.
    document.EraseMember(member);
    logger().debug("Value removed: {}", key);
    return save();
}

bool JsonFileParams::save()
{
    FmtLogger log("JsonFileParams::saveJsonDocumentToFile");
    const auto text = prettyJson(document());
    // Nothing is written when the document has no JSON form, so the old file stays as it was.
    if (!text) {
        log.error("Couldn't write {}, a value has no JSON form", path_.string());
        return false;
    }
    log.trace("Replacing {}", path_.string());

    // Key material lives in these files: private to their owner.
    const auto error = osapi::replaceFile(path_, *text, kParameterFileMode, kTemporarySuffix, osapi::FlushToDisk::Yes);
    if (error) {
        log.error("Couldn't write {}, {}", path_.string(), fmt_ec{error});
        return false;
    }
    log.trace("Successfully replaced {}", path_.string());
    return true;
}

bool maySaveSettingsIn(std::filesystem::path const& file)
{
    // A bare file name has an empty parent, so the current folder is checked instead:
    // "params.json" checks ".".
    const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    if (osapi::mayWriteIn(folder))
        return true;
    FmtLogger("Params").warning("This user may not write in {}: the settings of {} last this run only",
                                folder.string(), file.filename().string());
    return false;
}

} // namespace common
