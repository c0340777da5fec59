// Internal to values/: not part of its interface.
#pragma once
