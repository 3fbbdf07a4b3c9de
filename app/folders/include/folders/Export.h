/*
 * Keeps marked declarations visible to other modules when symbols default to hidden.
 */
#pragma once

#define ZYLAR_FOLDERS_API __attribute__((visibility("default")))
