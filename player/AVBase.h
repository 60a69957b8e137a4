// The common base of the handle kinds that take the host's callbacks (the player and the sound
// capture), so that the message and data setters accept either; each kind ignores the callback
// that does not concern it.
#pragma once

#include "qk_player.h"

class CAVBase {
public:
    virtual int SetAVDataCallBack(void *handle, AVDataCallBack fn, void *user) = 0;
    virtual int SetMSGCallBack(void *handle, MSGCallBack fn, void *user) = 0;

protected:
    // Each kind is destroyed through its own class.
    ~CAVBase() = default;
};
