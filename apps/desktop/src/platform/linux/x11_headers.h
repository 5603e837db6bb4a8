// The X11 headers the platform code uses, in one place. Xlib defines `Status` as a macro, which
// would rename the program's own Status type: it is removed once every X11 header is in.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>

#undef Status
