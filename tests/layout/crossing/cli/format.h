// Internal to cli/: not part of its interface.
#pragma once
