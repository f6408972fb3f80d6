#pragma once
// JSON parameter layers.
//
// A parameter file is one JSON object whose members are the parameters
// ("mandatory.json", the role's own "params.json", "unattended.json",
// "ui.json" or "rc.json", and "leavebehind.json" in the working folder).
// Values read as text: strings as they are, numbers in decimal (floating
// point with six significant digits), booleans "true"/"false", null as the
// empty text, nested objects and arrays as pretty-printed JSON.
//
// On disk the object is written pretty-printed with four-space indentation,
// members in their order, no line feed after the closing brace ("{}" when
// empty). Every accepted change rewrites the whole file through
// "<file>.tmp", which then replaces it, so a reader sees the old file or the
// new one. The files are written with mode 0600: they hold key material.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <rapidjson/fwd.h>

#include "common/logging/ilogger.h"
#include "service-runtime/params/iparams.h"

namespace common {

// A read-only layer over a JSON object held in memory.
class JsonParams : public IParams {
public:
    explicit JsonParams(std::unique_ptr<ILogger> logger);
    ~JsonParams() override;

    // An empty text gives a document with a null root and no parse error;
    // otherwise the parse of outside text (jsontext/parse.h, numbers too big
    // for a double read as infinity), and a root that
    // is not an object (also after a parse error, whose message goes to
    // `error`) becomes an empty object.
    static std::unique_ptr<rapidjson::Document> parseJsonFromString(std::string const& text,
                                                                    std::string* error = nullptr);
    // The text of the first member named `key` of the object `document`, or `defaultValue`.
    static std::string getValue(rapidjson::Value const& document, std::string const& key,
                                std::string const& defaultValue);
    // The text form of one JSON value (see above).
    static std::string getValueAsString(rapidjson::Value const& value);
    // Whether the object `document` has a member named `key`.
    static bool hasValue(rapidjson::Value const& document, std::string const& key);
    // The member names of the object `document`, sorted.
    static std::set<std::string> getKeys(rapidjson::Value const& document);

    AccessLevel accessLevel() const override;
    std::string getValue(std::string const& key, std::string const& defaultValue) const override;
    // Refused: the layer is read-only.
    bool setValue(std::string const& key, std::string const& value, bool persist) override;
    // True for any member of that name, also one that is null or empty.
    bool hasValue(std::string const& key) const override;
    // Refused: the layer is read-only.
    bool removeValue(std::string const& key) override;
    std::set<std::string> getKeys() const override;

protected:
    rapidjson::Document& document() { return *document_; }
    rapidjson::Document const& document() const { return *document_; }
    void setDocument(std::unique_ptr<rapidjson::Document> document);
    FmtLogger const& logger() const { return logger_; }

private:
    std::unique_ptr<rapidjson::Document> document_;
    FmtLogger logger_;
};

// A JSON object bound to a file: loaded once by the constructor, rewritten
// whole after every accepted change.
//
// A missing file gives an empty layer and is created by the first write. A
// file that exists but is empty, or cannot be read or parsed, also gives an
// empty layer, but it is never silently replaced: before the layer first
// writes, the file is kept aside as "<file>.corrupt" (a write is refused when
// that fails). A number beyond a double's range ("1.8e308", "1e310", "-1e310"),
// which reads as infinity and has no JSON form, is held as the text it reads
// as ("inf", "-inf"), so the document can always be saved; the file's other
// keys stay as they are.
//
// Values written become JSON numbers only when the number reads back as the
// very same text ("7" becomes 7, while "007", "2.10", "1e5" stay strings);
// "DeviceName" and "Labels" are always strings. Nothing is ever stored that
// would read back differently from what was written.
class JsonFileParams final : public JsonParams {
public:
    // `ignoredKeys` are dropped from the document as it is loaded and refused by setValue().
    JsonFileParams(std::filesystem::path path, AccessLevel accessLevel, std::set<std::string> ignoredKeys = {});
    ~JsonFileParams() override;

    AccessLevel accessLevel() const override { return accessLevel_; }
    // Only at ReadWrite and not for an ignored key; true when the file was saved.
    bool setValue(std::string const& key, std::string const& value, bool persist) override;
    // Not at ReadOnly; false for an absent key; true when the file was saved.
    bool removeValue(std::string const& key) override;

    // Whether the file existed but was empty or could not be read or parsed. Such a file is
    // no first run: its content was there and is only kept aside, not gone.
    bool loadFailed() const { return loadFailed_; }

    std::filesystem::path const& path() const { return path_; }

private:
    void load();
    // Before the first write after a failed load: moves the file that failed
    // aside. False when it is still in the way.
    bool readyToWrite();
    bool save();

    std::filesystem::path path_;
    AccessLevel accessLevel_;
    std::set<std::string> ignoredKeys_;
    bool loadFailed_ = false;
    bool corruptFileKeptAside_ = false;
    // Which file failed to load, so that only that one is ever kept aside.
    std::uint64_t failedDevice_ = 0;
    std::uint64_t failedInode_ = 0;
};

// Whether a window process may keep its settings in `file` ("ui.json",
// "rc.json" in its working folder): only where its user may write. A process
// of the console user started for a service of another user often finds the
// service's folder closed to it; it then logs, as a warning, that its
// settings last this run only, and keeps them in memory.
bool maySaveSettingsIn(std::filesystem::path const& file);

} // namespace common
