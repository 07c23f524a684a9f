// The component registry: creation of objects by ProgID, as the shop's host did it.
//
// Rules:
// - ProgIDs are matched without regard to case.
// - Every creatable class derives from Component; callers cast with createAs<T>().
// - Subsystems register their classes in a register function of their own (see
//   app/register_all.h); nothing registers itself from a static initialiser.
// - Tests replace a ProgID for a scope with ScopedComponent.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qel {

class Component {
public:
    virtual ~Component() = default;
};

using ComponentFactory = std::function<std::shared_ptr<Component>()>;

class ComponentRegistry {
public:
    static ComponentRegistry& instance();

    // Adds or replaces the factory of a ProgID.
    void add(std::string_view progId, ComponentFactory factory);
    void remove(std::string_view progId);
    bool has(std::string_view progId) const;
    ComponentFactory find(std::string_view progId) const;  // empty when unknown

    // Creates an object; raises 429 "component <ProgID> is not available" when the ProgID is
    // unknown or its factory returns nothing; a factory's own failure passes through.
    std::shared_ptr<Component> create(std::string_view progId) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, ComponentFactory> factories_;
};

// Replaces (or adds) one ProgID's factory for its lifetime, then restores what was there.
class ScopedComponent {
public:
    ScopedComponent(std::string progId, ComponentFactory factory);
    ~ScopedComponent();
    ScopedComponent(const ScopedComponent&) = delete;
    ScopedComponent& operator=(const ScopedComponent&) = delete;

private:
    std::string progId_;
    ComponentFactory previous_;
};

// Registers a class by ProgID with a default-constructing factory.
template <class T>
void registerClass(std::string_view progId) {
    ComponentRegistry::instance().add(progId, [] { return std::make_shared<T>(); });
}

}  // namespace qel
