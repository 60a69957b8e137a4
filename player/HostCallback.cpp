#include "player/HostCallback.h"

namespace {

// The innermost callback running on this thread; each scope links to the one around it.
thread_local CallbackScope *t_innermostScope = nullptr;

}  // namespace

CallbackScope::CallbackScope(const void *owner, Kind kind)
    : owner_(owner), kind_(kind), outer_(t_innermostScope) {
    t_innermostScope = this;
}

CallbackScope::~CallbackScope() { t_innermostScope = outer_; }

bool CallbackScope::Inside(const void *owner) {
    for (const CallbackScope *scope = t_innermostScope; scope; scope = scope->outer_) {
        if (scope->owner_ == owner)
            return true;
    }
    return false;
}

bool CallbackScope::Inside(const void *owner, Kind kind) {
    for (const CallbackScope *scope = t_innermostScope; scope; scope = scope->outer_) {
        if (scope->owner_ == owner && scope->kind_ == kind)
            return true;
    }
    return false;
}
