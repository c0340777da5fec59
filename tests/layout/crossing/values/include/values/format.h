// The formats' interface.
#pragma once
