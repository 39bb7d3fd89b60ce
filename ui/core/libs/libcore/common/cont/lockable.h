#pragma once
#include <libcore/common/cont/lockable_cont.h>
#include <libcore/common/cont/lockable_var.h>
