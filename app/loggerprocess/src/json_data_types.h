#pragma once
// The JSON the logger process uploads: one upload record per request (also
// the unit of the cache files), and the events inside it.
//
// An upload record holds nine members, all always present: "installationId",
// "component", "computerId", "sessionId", "events" (an array of event
// objects), "platform", "companyId", "deviceId" and "productVersion". The
// events are the objects the clients sent, as they were read; the logger adds
// and removes nothing.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace loggerprocess::JsonDataTypes {

// Key names.
namespace JsonKey {
inline constexpr char MonitoringToken[] = "MonitoringToken";
inline constexpr char Records[] = "Records";
inline constexpr char InstallationId[] = "installationId";
inline constexpr char Component[] = "component";
inline constexpr char ComputerId[] = "computerId";
inline constexpr char SessionId[] = "sessionId";
inline constexpr char DeviceId[] = "deviceId";
inline constexpr char ProductVersion[] = "productVersion";
inline constexpr char Events[] = "events";
inline constexpr char Platform[] = "platform";
inline constexpr char CompanyId[] = "companyId";
inline constexpr char SessionType[] = "SessionType";
inline constexpr char DeviceToken[] = "DeviceToken";
inline constexpr char MonitoringUrl[] = "MonitoringUrl";
inline constexpr char Time[] = "time";
inline constexpr char ProcessId[] = "processId";
inline constexpr char ThreadId[] = "threadId";
inline constexpr char Level[] = "level";
inline constexpr char App[] = "app";
inline constexpr char Facility[] = "facility";
inline constexpr char Message[] = "message";
inline constexpr char Tag[] = "tag";
} // namespace JsonKey

// One JSON object.
class JsonBase {
public:
    JsonBase() = default;
    explicit JsonBase(QJsonObject object) : object_(std::move(object)) {}
    virtual ~JsonBase() = default;
    JsonBase(JsonBase const&) = default;
    JsonBase& operator=(JsonBase const&) = default;
    JsonBase(JsonBase&&) = default;
    JsonBase& operator=(JsonBase&&) = default;

    QJsonObject const& object() const { return object_; }

protected:
    QJsonObject object_;
};

// What one upload record says about its sender.
struct RecordHeader {
    QString installationId;
    QString component;
    QString computerId;
    QString sessionId;
    QString platform;
    QString companyId;
    QString deviceId;
    QString productVersion;
};

// The upload record.
class JsonRecords final : public JsonBase {
public:
    JsonRecords(RecordHeader const& header, QJsonArray events);
    // A record as a cache file kept it.
    explicit JsonRecords(QJsonObject object) : JsonBase(std::move(object)) {}

    int eventCount() const;
    // Takes the events whose "app" is `app` out of the record; how many.
    int removeEventsOf(QString const& app);
    // The request body: {"Records": <the record>}, in Qt's indented form.
    QByteArray requestBody() const;
};

// One event the logger makes itself (all members strings).
class JsonLog final : public JsonBase {
public:
    JsonLog(QString const& time, QString const& processId, QString const& threadId, QString const& level,
            QString const& app, QString const& facility, QString const& message);
};

} // namespace loggerprocess::JsonDataTypes
