// The floor for bench_mqtt's bridge rows: what any bridge on libmosquitto and a pty must do for
// a set, and nothing more. One blocking poll on the broker's socket, the set read, its command
// written one character per write with the board's pause between them, drained, its state
// published; the broker's acknowledgement after that. No event loop, no queue, no checks.
//
//     bare_bridge DEVICE BROKER_PORT ID
#include "commandsender.h"
#include "protocol.h"

#include <mosquitto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Bridge
{
    int line = -1;
    std::string prefix;
};

void onMessage(mosquitto *handle, void *self, const mosquitto_message *message)
{
    const auto *bridge = static_cast<const Bridge *>(self);
    const std::string topic(message->topic);
    if (topic.size() != bridge->prefix.size() + 5 ||
        topic.compare(0, bridge->prefix.size(), bridge->prefix) != 0) {
        return;
    }
    const int relay = topic[bridge->prefix.size()] - '1';
    if (relay < 0 || relay >= varnok::OutputCount) {
        return;
    }
    const bool on = message->payloadlen == 2;
    const varnok::OutputCommand command =
        varnok::outputCommand(relay, on ? varnok::OutputAction::On : varnok::OutputAction::Off);
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (::write(bridge->line, &command[i], 1) != 1) {
            return;
        }
        if (i + 1 < command.size()) {
            varnok::commandPause();
        }
    }
    ::tcdrain(bridge->line);
    const std::string state = bridge->prefix + topic[bridge->prefix.size()] + "/state";
    mosquitto_publish(handle, nullptr, state.c_str(), on ? 2 : 3, on ? "ON" : "OFF", 1, true);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bare_bridge DEVICE BROKER_PORT ID\n");
        return 2;
    }
    Bridge bridge;
    bridge.line = ::open(argv[1], O_RDWR | O_NOCTTY);
    termios modes{};
    if (bridge.line < 0 || ::tcgetattr(bridge.line, &modes) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    ::cfmakeraw(&modes);
    ::cfsetspeed(&modes, B9600);
    ::tcsetattr(bridge.line, TCSANOW, &modes);
    bridge.prefix = std::string("varnok/") + argv[3] + "/relay/";

    mosquitto_lib_init();
    mosquitto *handle = mosquitto_new(nullptr, true, &bridge);
    mosquitto_int_option(handle, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_message_callback_set(handle, onMessage);
    // Packets are written below, after the messages read with them were handled.
    mosquitto_threaded_set(handle, true);
    if (mosquitto_connect(handle, "127.0.0.1", std::atoi(argv[2]), 30) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    mosquitto_subscribe(handle, nullptr, (bridge.prefix + "+/set").c_str(), 1);
    std::fprintf(stderr, "Connected to broker\n");
    for (;;) {
        pollfd watched{mosquitto_socket(handle), POLLIN, 0};
        if (mosquitto_want_write(handle)) {
            watched.events |= POLLOUT;
        }
        if (::poll(&watched, 1, 1000) < 0) {
            break;
        }
        if ((watched.revents & POLLIN) && mosquitto_loop_read(handle, 1) != MOSQ_ERR_SUCCESS) {
            break;
        }
        // As varnok-mqtt does: else the broker's Nagle waits for this side's delayed ACK.
        const int on = 1;
        ::setsockopt(watched.fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        if (mosquitto_want_write(handle) && mosquitto_loop_write(handle, 1) != MOSQ_ERR_SUCCESS) {
            break;
        }
        mosquitto_loop_misc(handle);
    }
    mosquitto_destroy(handle);
    mosquitto_lib_cleanup();
    return 1;
}
