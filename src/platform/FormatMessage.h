// Placeholder; filled in by its component.
#pragma once
