/* See ddrawint.h. */
#pragma once
