#pragma once
// The framework's core "event" plugin: "plugin:event|listen" {event, handler} answers a listener id of the
// calling web view; "plugin:event|unlisten" {event, eventId} ends it and answers null; "plugin:event|emit"
// {event, payload?} sends the event to every listener of the application and answers null.

#include <memory>

#include "framework/plugin.hpp"

namespace framework::detail {

class Core;

std::unique_ptr<Plugin> make_event_plugin(std::weak_ptr<Core> core);

}  // namespace framework::detail
