#pragma once
// The names of the event folder tree, as the event writer makes them on disk:
// `<storage>/TriggersMoviesDB/<station>/triggers|Movies/Adapter_a/Camera_c/<kind>`.
// Every program that names these folders takes them from here: on Linux the
// capitals are part of the name.

namespace eventfolders {

inline constexpr const char* kStationsTree = "TriggersMoviesDB";
inline constexpr const char* kTriggers = "triggers";
inline constexpr const char* kMovies = "Movies";

}  // namespace eventfolders
