/*
 * Reads a plug-in factory's identity and class list into JSON, finds a class by category, and
 * converts 16-byte class IDs to and from 32-digit hex text. describeFactory and findClass both
 * query the optional IPluginFactory2 and IPluginFactory3 interfaces and hand them to
 * readClassRecord for each class index. Both release those interfaces before returning. The hex
 * form keeps the bytes in stored order, with no field reordering.
 */
#include "tools/zelhost/factory_info.h"

#include <cstring>

#include "tools/zelhost/host_objects.h"
#include "tools/zelhost/trace.h"
#include "vst3host/class_record.h"

namespace zelhost {
namespace {

// A fixed-size char field that may lack its terminator.
std::string field(const char* text, size_t capacity) { return std::string(text, strnlen(text, capacity)); }

template <class Interface>
Interface* queryFactory(vst3::IPluginFactory* factory) {
    void* obj = nullptr;
    if (factory->queryInterface(Interface::iid, &obj) != vst3::kResultOk) return nullptr;
    return static_cast<Interface*>(obj);
}

}  // namespace

// Reads exactly 16 bytes and writes two uppercase digits per byte, high nibble first; byte 0xA5
// becomes "A5".
std::string idToStoredHex(const char* id) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        const auto b = static_cast<unsigned char>(id[i]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

bool idFromStoredHex(const std::string& hex, char id[16]) {
    // The length check comes first so that indexes up to 2*15+1 = 31 stay inside `hex`.
    if (hex.size() != 32) return false;
    // Accepts both letter cases, so lowercase input decodes to the same bytes that idToStoredHex
    // would print in uppercase.
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (int i = 0; i < 16; ++i) {
        const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        // On a bad digit the function returns false, and the bytes before it may already be
        // written into `id`.
        if (hi < 0 || lo < 0) return false;
        id[i] = static_cast<char>((hi << 4) | lo);
    }
    return true;
}

zel::JsonValue describeFactory(vst3::IPluginFactory* factory, vst3::FUnknown* hostContext) {
    zel::JsonValue out = zel::JsonValue::object();
    vst3::PFactoryInfo info{};
    // Vendor, url, email and flags are added only when getFactoryInfo succeeds; otherwise these
    // members are absent.
    if (factory->getFactoryInfo(&info) == vst3::kResultOk) {
        zel::setMember(out, "vendor", field(info.vendor, sizeof info.vendor));
        zel::setMember(out, "url", field(info.url, sizeof info.url));
        zel::setMember(out, "email", field(info.email, sizeof info.email));
        zel::setMember(out, "flags", static_cast<long long>(info.flags));
    }
    auto* factory2 = queryFactory<vst3::IPluginFactory2>(factory);
    auto* factory3 = queryFactory<vst3::IPluginFactory3>(factory);
    zel::setMember(out, "factory2", factory2 != nullptr);
    zel::setMember(out, "factory3", factory3 != nullptr);
    // The host context is set before countClasses and readClassRecord, so the factory already has
    // it while its classes are read.
    if (factory3 != nullptr) {
        trace("setHostContext");
        factory3->setHostContext(hostContext);
    }

    zel::JsonValue classes = zel::JsonValue::array();
    const vst3::int32 count = factory->countClasses();
    trace("countClasses %d", static_cast<int>(count));
    for (vst3::int32 i = 0; i < count; ++i) {
        zel::JsonValue entry = zel::JsonValue::object();
        vst3host::ClassRecord record;
        // An unreadable class still gets an entry holding "error", so each array position matches
        // its class index.
        if (!vst3host::readClassRecord(factory, factory2, factory3, i, record)) {
            zel::setMember(entry, "error", "getClassInfo failed");
            zel::pushItem(classes, entry);
            continue;
        }
        zel::setMember(entry, "cid", idToStoredHex(reinterpret_cast<const char*>(record.classId.data())));
        zel::setMember(entry, "cardinality", static_cast<long long>(record.cardinality));
        zel::setMember(entry, "category", record.category);
        zel::setMember(entry, "name", record.name);
        // These members are present only when the record came from one of the later factory
        // interfaces.
        if (record.extended) {
            zel::setMember(entry, "classFlags", static_cast<long long>(record.classFlags));
            zel::setMember(entry, "subCategories", record.subCategories);
            zel::setMember(entry, "vendor", record.vendor);
            zel::setMember(entry, "version", record.version);
            zel::setMember(entry, "sdkVersion", record.sdkVersion);
        }
        zel::pushItem(classes, entry);
    }
    zel::setMember(out, "classes", classes);
    if (factory2 != nullptr) factory2->release();
    if (factory3 != nullptr) factory3->release();
    return out;
}

int findClass(vst3::IPluginFactory* factory, const char* category, vst3::PClassInfo& info) {
    auto* factory2 = queryFactory<vst3::IPluginFactory2>(factory);
    auto* factory3 = queryFactory<vst3::IPluginFactory3>(factory);
    int found = -1;
    const vst3::int32 count = factory->countClasses();
    // The `found < 0` condition ends the loop at the first class whose category matches.
    for (vst3::int32 i = 0; i < count && found < 0; ++i) {
        vst3host::ClassRecord record;
        if (!vst3host::readClassRecord(factory, factory2, factory3, i, record) || record.category != category) continue;
        // `info` is zeroed first, and strncpy copies at most size-1 bytes, so the last byte stays
        // zero and both strings end terminated even when truncated.
        info = vst3::PClassInfo{};
        std::memcpy(info.cid, record.classId.data(), 16);
        info.cardinality = record.cardinality;
        std::strncpy(info.category, record.category.c_str(), sizeof info.category - 1);
        std::strncpy(info.name, record.name.c_str(), sizeof info.name - 1);
        found = i;
    }
    if (factory2 != nullptr) factory2->release();
    if (factory3 != nullptr) factory3->release();
    return found;
}

}  // namespace zelhost
