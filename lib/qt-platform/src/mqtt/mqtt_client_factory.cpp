// The platform's factory of MQTT clients.

#include "mqtt/mqtt_client.h"
#include "qtcoreplatform/qt_core_platform_private.h"

std::shared_ptr<IMqttClient> QtCorePlatform::createMqttClient() const
{
    d_->ensureProxyAuthenticator();
    // The owner never deletes the client: letting go ends its connection and
    // disposes of it on the Qt thread.
    return std::shared_ptr<IMqttClient>(new MqttClient(d_->applicationThread.thread(), d_->proxyAuthenticator),
                                        [](IMqttClient* client) { client->requestDelete(); });
}
