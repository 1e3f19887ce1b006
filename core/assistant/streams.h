// The nine streams a thread is sorted into. A thread row's `stream` column stores the index into
// `STREAMS`, so the order is part of the store's file format; it is also the order of the sidebar
// and of the keys 1 to 9. This table is the one catalogue: the interface's copy
// (ui/src/mail/stream-catalogue.ts) is written from it by `streamCatalogueTypeScript`, and a test
// fails when the two differ.
//
// Pure data; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace veltrin::assistant {

struct StreamEntry {
  std::string_view name;
  std::string_view icon;  // a stroked line drawing in a 16 × 16 box (`STREAM_ICON`)
};

inline constexpr int kStreamCount = 9;
inline constexpr int kNeedsReplyStream = 0;
inline constexpr int kFyiStream = 2;
inline constexpr int kWaitingStream = 3;
inline constexpr int kColdStream = 6;
inline constexpr int kSchedulingStream = 7;

inline constexpr std::array<StreamEntry, kStreamCount> STREAMS = {{
    {"Needs reply", "M9.5 4 L5 8 L9.5 12 M5 8 h5.5 a3 3 0 0 1 3 3 v1.6"},
    {"Action needed", "M3.4 4.4 h9.2 v9.2 h-9.2 z M5.9 8.3 L7.4 9.9 L10.4 6.5"},
    {"FYI", "M8 2.6 a5.4 5.4 0 1 0 0.01 0 M8 7.3 V11.3 M8 4.7 v0.35"},
    {"Waiting on them", "M8 2.6 a5.4 5.4 0 1 0 0.01 0 M8 5.3 V8.3 L10.4 9.8"},
    {"Calendar", "M3.5 4.8 h9 v8.3 h-9 z M3.5 7.7 h9 M5.9 4.8 V2.9 M10.1 4.8 V2.9"},
    {"Newsletter", "M3.2 4.6 h9.6 M3.2 8 h9.6 M3.2 11.4 h5.8"},
    {"Cold", "M8 2.6 V13.4 M3.9 5.2 L12.1 10.8 M12.1 5.2 L3.9 10.8"},
    {"Scheduling", "M3.6 6.4 h8.8 M9.9 3.9 L12.4 6.4 M12.4 9.6 H3.6 M6.1 12.1 L3.6 9.6"},
    {"Travel", "M2.8 6.2 h10.4 v6.6 H2.8 z M6.2 6.2 V4.4 h3.6 v1.8 M8 6.2 V12.8"},
}};

// The name of stream `index`, or empty when the index names none.
std::string_view streamName(int index);

// The interface's module of the catalogue: `STREAM_NAMES` and `STREAM_ICON` as TypeScript.
std::string streamCatalogueTypeScript();

}  // namespace veltrin::assistant
