/*
 * Marks declarations for export from a shared library.
 */
#pragma once

/* Holds even under -fvisibility=hidden, which would otherwise hide the symbol. */
#define ZYLAR_FRAMEWORK_API __attribute__((visibility("default")))
