/*
 * Answers questions about one PipeWire camera node by binding a short-lived NodeProxy to it,
 * asking for parameters by kind and waiting on the client's round trips until a deadline.
 * QueryFormats turns EnumFormat answers into a list of distinct stream formats. QueryControls
 * reads PropInfo answers into CameraControl entries, then fills in their present values from
 * Props. SetControl builds one Props object holding a single property and sends it to the node.
 */
#include "capture/drivers/pipewire/CameraNodeParams.h"

#include <pipewire/pipewire.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "capture/drivers/pipewire/PipeWireClient.h"

namespace capture::pipewire {
namespace {

using Pod = std::unique_ptr<spa_pod, decltype(&std::free)>;

// A proxy bound to the node for as long as the query runs; the parameters it
// answers with are copied, since the daemon's buffer is reused.
class NodeProxy {
public:
    NodeProxy(Client& client, std::uint32_t nodeId) {
        // The event table is static and shared by every proxy. The listener's data pointer is what
        // tells the callback which NodeProxy to fill.
        static const pw_node_events events = [] {
            pw_node_events e{};
            e.version = PW_VERSION_NODE_EVENTS;
            e.param = [](void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param) {
                auto* self = static_cast<NodeProxy*>(data);
                if (param) self->params_.push_back({id, Pod(spa_pod_copy(param), &std::free)});
            };
            return e;
        }();
        // Registry stores the registry proxy it creates, so the destructor can destroy it. A
        // failed bind leaves node_ null, and then Ask returns nothing.
        node_ = static_cast<pw_node*>(pw_registry_bind(Registry(client), nodeId, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        if (node_) pw_node_add_listener(node_, &listener_, &events, this);
    }
    ~NodeProxy() {
        if (node_) {
            // The listener is removed before the node proxy is destroyed, so no late param event
            // reaches a NodeProxy that is being torn down.
            spa_hook_remove(&listener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(node_));
        }
        if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    NodeProxy(const NodeProxy&) = delete;
    NodeProxy& operator=(const NodeProxy&) = delete;

    pw_node* Node() const { return node_; }
    // The node's parameters of these kinds, as it answers before the deadline.
    std::vector<std::pair<std::uint32_t, Pod>> Ask(Client& client, std::initializer_list<std::uint32_t> ids,
                                                   std::chrono::steady_clock::time_point deadline) {
        if (!node_) return {};
        // Each request asks for every entry of that kind, starting at index 0 with no count limit
        // and no filter.
        for (const std::uint32_t id : ids) pw_node_enum_params(node_, 0, id, 0, UINT32_MAX, nullptr);
        // Twice: the bind reaches the daemon first, its answers come after.
        if (!client.Sync(deadline) || !client.Sync(deadline)) return {};
        // params_ is moved out, so each answer goes to the caller once and a later Ask holds only
        // what arrives after this one.
        return std::move(params_);
    }

private:
    pw_registry* Registry(Client& client) {
        registry_ = pw_core_get_registry(client.Core(), PW_VERSION_REGISTRY, 0);
        return registry_;
    }

    pw_registry* registry_ = nullptr;
    pw_node* node_ = nullptr;
    spa_hook listener_{};
    std::vector<std::pair<std::uint32_t, Pod>> params_;
};

// A control's description, when it is a number or a switch this dialog can show.
bool ReadPropInfo(const spa_pod* info, CameraControl& control) {
    std::uint32_t id = 0;
    const char* name = nullptr;
    const spa_pod* type = nullptr;
    // The type is first read as a Choice pod, which carries a range or steps; a node that gives a
    // bare value is read by the second parse.
    if (spa_pod_parse_object(info, SPA_TYPE_OBJECT_PropInfo, nullptr, SPA_PROP_INFO_id, SPA_POD_Id(&id), SPA_PROP_INFO_name,
                             SPA_POD_OPT_String(&name), SPA_PROP_INFO_type, SPA_POD_PodChoice(&type)) < 0 &&
        spa_pod_parse_object(info, SPA_TYPE_OBJECT_PropInfo, nullptr, SPA_PROP_INFO_id, SPA_POD_Id(&id), SPA_PROP_INFO_name,
                             SPA_POD_OPT_String(&name), SPA_PROP_INFO_type, SPA_POD_Pod(&type)) < 0)
        return false;
    if (!type) return false;
    std::uint32_t count = 0;
    std::uint32_t choice = 0;
    // For a bare value, spa_pod_get_values reports one value with choice None, which the range
    // test below rejects.
    const spa_pod* values = spa_pod_get_values(type, &count, &choice);
    if (!values || count == 0) return false;
    control.id = id;
    control.name = name ? name : "control " + std::to_string(id);
    // A bool's body is a 32-bit integer. Its first value, the default, also serves as the present
    // value until ReadValues replaces it.
    if (values->type == SPA_TYPE_Bool) {
        control.isSwitch = true;
        control.min = 0;
        control.max = 1;
        control.defaultValue = control.value = *static_cast<const std::int32_t*>(SPA_POD_BODY_CONST(values)) != 0;
        return true;
    }
    const bool isInt = values->type == SPA_TYPE_Int;
    if (!isInt && values->type != SPA_TYPE_Float) return false;
    // Values are read in order as default, minimum, maximum and step. Floats are rounded to the
    // nearest whole number, with halves rounded away from zero.
    const auto at = [&](std::uint32_t i) {
        return isInt ? static_cast<const std::int32_t*>(SPA_POD_BODY_CONST(values))[i]
                     : static_cast<int>(std::lround(static_cast<const float*>(SPA_POD_BODY_CONST(values))[i]));
    };
    control.isFloat = !isInt;
    control.defaultValue = control.value = at(0);
    if ((choice == SPA_CHOICE_Range || choice == SPA_CHOICE_Step) && count >= 3) {
        control.min = at(1);
        control.max = at(2);
        if (choice == SPA_CHOICE_Step && count >= 4) control.step = std::max(at(3), 1);
    } else {
        return false;  // a fixed value or a list: nothing to set
    }
    // Rounding can close a float range: 0.0 to 0.4 becomes 0 to 0, and the control is dropped, as
    // is any range whose minimum is not below its maximum.
    return control.min < control.max;
}

// The node's present value of each control, from its Props.
void ReadValues(const spa_pod* props, std::vector<CameraControl>& controls) {
    if (!spa_pod_is_object(props)) return;
    for (CameraControl& control : controls) {
        // A control missing from Props keeps the default read from its PropInfo.
        const spa_pod_prop* prop = spa_pod_find_prop(props, nullptr, control.id);
        if (!prop) continue;
        std::int32_t intValue = 0;
        float floatValue = 0;
        bool boolValue = false;
        // The value is tried as an int, then a float, then a bool; a float of 2.6 becomes 3.
        if (spa_pod_get_int(&prop->value, &intValue) == 0) control.value = intValue;
        else if (spa_pod_get_float(&prop->value, &floatValue) == 0) control.value = static_cast<int>(std::lround(floatValue));
        else if (spa_pod_get_bool(&prop->value, &boolValue) == 0) control.value = boolValue;
    }
}

}  // namespace

std::vector<StreamFormat> QueryFormats(Client& client, std::uint32_t nodeId, std::chrono::steady_clock::time_point deadline) {
    auto proxy = std::make_unique<NodeProxy>(client, nodeId);
    std::vector<StreamFormat> formats;
    // A format repeated across answers is kept once, in the order it was first seen.
    for (const auto& [id, param] : proxy->Ask(client, {SPA_PARAM_EnumFormat}, deadline))
        for (const StreamFormat& format : ListedFormats(param.get()))
            if (std::find(formats.begin(), formats.end(), format) == formats.end()) formats.push_back(format);
    client.Dispose(std::move(proxy));  // the lock may be lost by now
    return formats;
}

std::vector<CameraControl> QueryControls(Client& client, std::uint32_t nodeId, std::chrono::steady_clock::time_point deadline) {
    auto proxy = std::make_unique<NodeProxy>(client, nodeId);
    std::vector<CameraControl> controls;
    const auto params = proxy->Ask(client, {SPA_PARAM_PropInfo, SPA_PARAM_Props}, deadline);
    client.Dispose(std::move(proxy));  // the lock may be lost by now
    // Controls are built from every PropInfo before any Props is read, so the order in which the
    // node answered does not matter.
    for (const auto& [id, param] : params) {
        CameraControl control;
        if (id == SPA_PARAM_PropInfo && ReadPropInfo(param.get(), control)) controls.push_back(control);
    }
    for (const auto& [id, param] : params)
        if (id == SPA_PARAM_Props) ReadValues(param.get(), controls);
    return controls;
}

bool SetControl(Client& client, std::uint32_t nodeId, const CameraControl& control, int value) {
    NodeProxy proxy(client, nodeId);
    if (!proxy.Node()) return false;
    std::uint8_t buffer[256];
    // A single property with one value fits well within the 256-byte buffer.
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    spa_pod_builder_prop(&builder, control.id, 0);
    // The value goes out in the type the node keeps: a bool for a switch, a float for a float
    // control, and an int otherwise.
    if (control.isSwitch) spa_pod_builder_bool(&builder, value != 0);
    else if (control.isFloat) spa_pod_builder_float(&builder, static_cast<float>(value));
    else spa_pod_builder_int(&builder, value);
    const auto* props = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    // Success means only that the request went out without error; no answer from the node is
    // awaited.
    return props && pw_node_set_param(proxy.Node(), SPA_PARAM_Props, 0, props) >= 0;
}

}  // namespace capture::pipewire
