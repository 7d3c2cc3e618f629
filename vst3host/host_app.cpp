/*
 * Implements the single host application object that plug-ins receive. It answers interface
 * queries for three roles (host application, interface support and component handler), reports a
 * name taken from the environment, and builds HostMessage objects when a plug-in asks for one.
 * hostApp creates the object on its first call and returns the same pointer from then on. idHex
 * turns 16-byte IDs into text for the debug lines that queryInterface and createInstance write.
 */
#include "vst3host/host_app.h"

#include "base/env.h"
#include "base/log.h"
#include "vst3host/host_message.h"

namespace vst3host {

// Reads exactly 16 bytes and writes each as two hexadecimal digits, high nibble first, at
// positions 2i and 2i+1. A byte 0x3A becomes "3a".
std::string idHex(const char* id) {
    if (id == nullptr) return "null";
    static const char digits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        const auto byte = static_cast<unsigned char>(id[i]);
        out[static_cast<size_t>(i) * 2] = digits[byte >> 4];
        out[static_cast<size_t>(i) * 2 + 1] = digits[byte & 0x0F];
    }
    return out;
}

std::string hostName() {
    const auto name = zel::envVar("ZEL_HOST_NAME");
    return name && !name->empty() ? *name : std::string("ZELAnalyzer");
}

HostApp* hostApp() {
    // A function-local static, so the object is created once, on the first call, and every later
    // call returns the same pointer.
    static HostApp* const app = new HostApp();  // its first count is never given back
    return app;
}

vst3::tresult HostApp::queryInterface(const char* iid, void** obj) {
    vst3::tresult result;
    // When startQuery does not let the query go on, result keeps what startQuery set. An ID
    // matching none of the roles also keeps that result. A query for FUnknown gets the
    // IHostApplication view.
    if (startQuery(obj, result)) {
        if (vst3::sameId(iid, vst3::IHostApplication::iid) || vst3::sameId(iid, vst3::FUnknown::iid))
            result = handOut<vst3::IHostApplication>(this, obj);
        else if (vst3::sameId(iid, vst3::IPlugInterfaceSupport::iid))
            result = handOut<vst3::IPlugInterfaceSupport>(this, obj);
        else if (vst3::sameId(iid, vst3::IComponentHandler::iid))
            result = handOut<vst3::IComponentHandler>(this, obj);
    }
    // Every query is logged with its result, refused ones included.
    zel::hostDebug("hostapp.queryInterface %s -> %d", idHex(iid).c_str(), static_cast<int>(result));
    return result;
}

vst3::tresult HostApp::getName(vst3::TChar* name) {
    if (name == nullptr) return vst3::kInvalidArgument;
    const std::string text = hostName();
    size_t i = 0;
    // Copies at most 127 characters and widens each byte on its own, so a multi-byte UTF-8
    // character becomes several TChar units. With "ZELAnalyzer" the characters fill name[0..10]
    // and the zero goes to name[11].
    for (; i < text.size() && i < 127; ++i) name[i] = static_cast<vst3::TChar>(static_cast<unsigned char>(text[i]));
    name[i] = 0;
    return vst3::kResultOk;
}

vst3::tresult HostApp::createInstance(char* cid, char* iid, void** obj) {
    if (obj == nullptr) return vst3::kInvalidArgument;
    *obj = nullptr;
    zel::hostDebug("hostapp.createInstance cid=%s iid=%s", idHex(cid).c_str(), idHex(iid).c_str());
    // Either ID may name the message or the attribute list. For example, a cid of IMessage with an
    // iid of IAttributeList yields the attribute-list view of a new message.
    const bool wanted = vst3::sameId(cid, vst3::IMessage::iid) || vst3::sameId(cid, vst3::IAttributeList::iid) ||
                        vst3::sameId(iid, vst3::IMessage::iid) || vst3::sameId(iid, vst3::IAttributeList::iid);
    if (!wanted) return vst3::kNotImplemented;
    auto* message = new HostMessage();
    if (vst3::sameId(iid, vst3::IMessage::iid) || vst3::sameId(iid, vst3::FUnknown::iid)) {
        *obj = static_cast<vst3::IMessage*>(message);
        return vst3::kResultOk;  // the caller takes the only reference
    }
    if (vst3::sameId(iid, vst3::IAttributeList::iid)) {
        *obj = static_cast<vst3::IAttributeList*>(message);
        return vst3::kResultOk;
    }
    // An iid naming neither interface drops the new object's only reference, so the object is
    // destroyed unused.
    message->release();
    return vst3::kNoInterface;
}

// Every interface ID is reported as supported.
vst3::tresult HostApp::isPlugInterfaceSupported(const char*) { return vst3::kResultOk; }

}  // namespace vst3host
