#pragma once

// The session record and its change records as the diff window's code names them. The record
// itself is GUI-free and lives in session/.

#include "session/diffsession.h"

namespace kelvo::diffwin {

using session::AlignDrag;
using session::ChangeEntry;
using session::ChangeRecord;
using session::DiffSession;

} // namespace kelvo::diffwin
