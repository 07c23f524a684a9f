/*
 * Maps component names, lowercased so lookups ignore case, to factories in one process-wide
 * registry guarded by a mutex. create looks up a factory and runs it, raising CannotCreateObject
 * when no factory is registered or the factory returns null. ScopedComponent swaps in a factory
 * for its lifetime. On destruction it restores the factory it replaced, or removes the entry when
 * there was none.
 */
#include "platform/registry.h"

#include "platform/failure.h"
#include "platform/variant.h"

namespace qel {

ComponentRegistry& ComponentRegistry::instance() {
    static ComponentRegistry registry;
    return registry;
}

void ComponentRegistry::add(std::string_view progId, ComponentFactory factory) {
    std::lock_guard lock(mutex_);
    factories_[toLower(progId)] = std::move(factory);
}

void ComponentRegistry::remove(std::string_view progId) {
    std::lock_guard lock(mutex_);
    factories_.erase(toLower(progId));
}

bool ComponentRegistry::has(std::string_view progId) const {
    return static_cast<bool>(find(progId));
}

ComponentFactory ComponentRegistry::find(std::string_view progId) const {
    std::lock_guard lock(mutex_);
    auto found = factories_.find(toLower(progId));
    // A copy of the factory is returned so the caller can run it after the lock is released. An
    // unknown name gives an empty factory.
    return found == factories_.end() ? ComponentFactory{} : found->second;
}

std::shared_ptr<Component> ComponentRegistry::create(std::string_view progId) const {
    // The factory runs outside the lock: it may itself create components.
    ComponentFactory factory = find(progId);
    std::shared_ptr<Component> object = factory ? factory() : nullptr;
    if (!object)
        raiseFailure(errnum::CannotCreateObject, "component " + std::string(progId) + " is not available");
    return object;
}

ScopedComponent::ScopedComponent(std::string progId, ComponentFactory factory)
    : progId_(std::move(progId)), previous_(ComponentRegistry::instance().find(progId_)) {
    ComponentRegistry::instance().add(progId_, std::move(factory));
}

ScopedComponent::~ScopedComponent() {
    if (previous_) {
        ComponentRegistry::instance().add(progId_, std::move(previous_));
    } else {
        ComponentRegistry::instance().remove(progId_);
    }
}

}  // namespace qel
