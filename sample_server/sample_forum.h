// The sample forum: member ranking pages shaped like the forum service's own, made up from the
// forum name alone, so that the tool, its tests, its benchmarks and its demo never need the
// internet. Everything here is pure: the same name and page always give the same bytes.
//
// It comes in three parts, each with a header of its own, all in namespace sample_forum:
// - forums.h: the forums and their snapshots (members, counts, pages, weekly snapshots);
// - fault_instructions.h: the instructions a name can hold, and the failing answers they ask for;
// - page_markup.h: the pages in the service's markup.
// forum_seed.h, the seed a name gives and the generator drawn from it, serves their sources only.
#pragma once

#include "sample_server/fault_instructions.h"
#include "sample_server/forums.h"
#include "sample_server/page_markup.h"
