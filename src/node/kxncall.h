#ifndef KALVEXO_KXNCALL_H
#define KALVEXO_KXNCALL_H

#include "node/kxncallconferencelistener.h"
#include "node/kxncallconfigs.h"
#include "node/kxncallmanager.h"
#include "node/kxncallmanagerlistener.h"
#include "node/kxncallrtclistener.h"
#include "node/kxncallrtcproxyinterface.h"
#include "node/kxncallsession.h"
#include "node/kxncallsessionstatistics.h"

#endif  // KALVEXO_KXNCALL_H
