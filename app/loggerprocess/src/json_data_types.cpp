/*
 * Builds the upload record and the logger's own events as QJsonObjects kept in JsonBase::object_.
 * requestBody wraps a record under "Records" for the upload, and removeEventsOf filters its events
 * array by each event's "app" member.
 */
#include "json_data_types.h"

#include <QJsonDocument>

namespace loggerprocess::JsonDataTypes {

JsonRecords::JsonRecords(RecordHeader const& header, QJsonArray events)
    : JsonBase(QJsonObject{
          {JsonKey::InstallationId, header.installationId},
          {JsonKey::Component, header.component},
          {JsonKey::ComputerId, header.computerId},
          {JsonKey::SessionId, header.sessionId},
          {JsonKey::Events, std::move(events)},
          {JsonKey::Platform, header.platform},
          {JsonKey::CompanyId, header.companyId},
          {JsonKey::DeviceId, header.deviceId},
          {JsonKey::ProductVersion, header.productVersion},
      })
{
}

int JsonRecords::eventCount() const
{
    // A missing or non-array "events" member counts as 0.
    return object_.value(JsonKey::Events).toArray().size();
}

int JsonRecords::removeEventsOf(QString const& app)
{
    QJsonArray kept;
    auto const events = object_.value(JsonKey::Events).toArray();
    for (auto const& event : events)
        if (event.toObject().value(JsonKey::App).toString() != app)
            kept.append(event);
    // For example, 5 events of which 2 have the given app keep 3 and return 2.
    int const removed = events.size() - kept.size();
    // The object is rewritten only when something was removed.
    if (removed > 0)
        object_.insert(JsonKey::Events, kept);
    return removed;
}

QByteArray JsonRecords::requestBody() const
{
    // Indented form, unlike the compact text the cache files store.
    return QJsonDocument(QJsonObject{{JsonKey::Records, object_}}).toJson();
}

JsonLog::JsonLog(QString const& time, QString const& processId, QString const& threadId, QString const& level,
                 QString const& app, QString const& facility, QString const& message)
    : JsonBase(QJsonObject{
          {JsonKey::Time, time},
          {JsonKey::ProcessId, processId},
          {JsonKey::ThreadId, threadId},
          {JsonKey::Level, level},
          {JsonKey::App, app},
          {JsonKey::Facility, facility},
          {JsonKey::Message, message},
      })
{
}

} // namespace loggerprocess::JsonDataTypes
