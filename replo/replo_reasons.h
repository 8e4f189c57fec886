#pragma once
// What a failure code of the playback server means to the person who asked
// for the work, for the clients that tell it (the AVI exporter program, the
// replay tool): one text per code, and a failure told as what failed, why,
// and its code.

#include "replo/replo_lib.h"

#include <string>

// The reason of a failure code (ReploCode of a result); a code the server
// does not give is "an unexpected failure".
constexpr const char* ReploReason(LONG code) {
    switch (code) {
    case ZO_PLAYENG_ERR_NOT_SUPPORTED: return "the engine cannot do that";
    case ZO_PLAYENG_ERR_OPEN_FILE: return "it does not exist or cannot be read";
    case ZO_PLAYENG_ERR_DECODER: return "the decoder for the event's pictures cannot be started";
    case ZO_PLAYENG_ERR_NO_IMAGE_BUFFER: return "there is no memory for the pictures";
    case ZO_PLAYENG_ERR_GET_IMAGE_NO_BUFFER: return "no room was given for the picture";
    case ZO_PLAYENG_ERR_PLAY: return "the event cannot be played";
    case ZO_PLAYENG_ERR_STOP: return "the play cannot be stopped";
    case ZO_PLAYENG_ERR_ARGUMENT: return "the engine refused the request";
    case ZO_PLAYENG_ERR_BMP_FILE: return "the picture file cannot be written";
    case ZO_PLAYENG_ERR_EVENT_HEADER: return "the event file's header is damaged";
    case ZO_PLAYENG_ERR_EVENT_TYPE: return "the event is of a kind that cannot be played";
    case ZO_PLAYENG_ERR_SNAPSHOT_HEADER: return "a picture's header in the event file is damaged";
    case ZO_PLAYENG_ERR_SNAPSHOT_DATA: return "a picture's data in the event file is damaged or cut short";
    case ZO_PLAYENG_ERR_DECODE: return "a picture of the event cannot be decoded";
    case ZO_PLAYENG_ERR_NETWORK: return "the station cannot be reached";
    case ZO_PLAYENG_ERR_STREAM_STATE: return "the stream is in no state to do that";
    case ZO_PLAYENG_ERR_BUFFER_SMALL: return "the picture is larger than the room given for it";
    case ZO_PLAYENG_ERR_SEEK: return "the picture cannot be found in the event file";
    case ZO_PLAYENG_ERR_AVI_OPEN: return "the film cannot be created";
    case ZO_PLAYENG_ERR_AVI_WRITE: return "the film could not be written whole (the disk is full or the file too large)";
    case ZO_PLAYENG_ERR_ENCODER: return "the JPEG compressor cannot be started";
    case ZO_PLAYENG_ERR_ENCODE: return "a picture cannot be compressed as JPEG";
    case ZO_PLAYENG_ERR_NO_TRIGGER: return "the event holds no trigger picture";
    case ZO_PLAYENG_ERR_NOT_READY: return "no picture of the event could be decoded";
    case ZO_PLAYENG_ERR_JPEG_FILE: return "the picture file cannot be written";
    default: return "an unexpected failure";
    }
}

// "<what>: <reason> (code <code>)" for a failed result `hr`.
inline std::string ReploFailure(const std::string& what, HRESULT hr) {
    const LONG code = ReploCode(hr);
    return what + ": " + ReploReason(code) + " (code " + std::to_string(code) + ")";
}
