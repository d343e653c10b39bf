// Whether the tests run under Wine, which lacks some of Windows's file semantics.
#pragma once

bool RunningUnderWine();
