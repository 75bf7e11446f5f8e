// The work of each exported entry point, one function per row of the list
// (kiv/kivservices_entry_points.h) named by its member there: the exported
// functions are made from the list and forward to these, so an entry point's
// name is written once. Each one is an exception barrier: nothing thrown
// inside crosses the C boundary; a failure becomes a null handle or a
// non-zero result.
#ifndef KIV_ENTRY_POINTS_H
#define KIV_ENTRY_POINTS_H

#include "kiv/kivservices_api.h"

namespace kiv {
namespace entry {

#define KIV_ENTRY_POINT(name, type, parameters, arguments, member, category, presence) type member parameters;
#include "kiv/kivservices_entry_points.h"
#undef KIV_ENTRY_POINT

// Each entry point's exported name, for the lines that name the call.
namespace names {
#define KIV_ENTRY_POINT(name, type, parameters, arguments, member, category, presence) \
    constexpr char member[] = #name;
#include "kiv/kivservices_entry_points.h"
#undef KIV_ENTRY_POINT
}  // namespace names

}  // namespace entry
}  // namespace kiv

#endif  // KIV_ENTRY_POINTS_H
