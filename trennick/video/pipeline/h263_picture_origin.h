#pragma once
// H263PictureOrigin: which camera a decoded H.263 picture shows, and whether
// it shows that camera alone.
//
// The decoder hands a picture out when the next one begins, so the picture a
// frame completes was begun by an earlier frame, which may be of another
// camera: the first frame after a switch completes the old camera's last
// picture. A picture shows its camera alone when it is a key picture, or when
// it follows a picture that showed the same camera alone (its reference). An
// inter picture on another camera's reference (a switch without a key
// picture, or the old camera's pictures still on their way under the new
// camera's number) does not.
//
// Thread: the video window's thread only. Nothing throws.

#include "platform/types.h"
#include "trennick/link/common_base.h"
#include "trennick/video/pipeline/video_frame.h"

namespace trennick {

class H263PictureOrigin {
public:
    struct Origin {
        WORD camera = 0;
        DWORD kind = 0;
        bool alone = false;  // the picture shows this camera and nothing else
    };

    // Before the frame goes to the decoder.
    void frameArrives(const VideoFrame& frame);
    // After the decoder handed out a picture for the frame that arrived last.
    Origin pictureTaken();
    // A new stream: nothing is being collected and the reference is unknown.
    void reset();

private:
    struct Begun {
        WORD camera = 0;
        DWORD kind = 0;
        bool key = false;
        bool mixed = false;  // pieces of another camera joined it
        bool known = false;
    };

    CCommon m_h263;
    Begun m_collecting;  // the picture the decoder is collecting
    Begun m_completed;   // the picture the last frame completed
    int m_referenceCamera = -1;  // the camera the decoder's reference shows alone; -1 none
    bool m_lastBegan = false;    // the frame that arrived last began a picture
};

}  // namespace trennick
