# Copies Duktape's packaged source into OUTPUT_DIR with a configuration derived from the
# packaged duk_config.h: duktape.h includes its configuration from its own folder, so the three
# files must sit together. duktape.c is copied with two changes: one starts a new heap's count
# towards its first garbage collection where a collection would have left it, the other calls
# the fatal handler of an uncaught error without first making a text of the error (see below).
#
#   cmake -DSOURCE_DIR=<packaged source> -DOUTPUT_DIR=<build folder> -P derive_duktape.cmake

set(marker "/* __OVERRIDE_DEFINES__ */")
set(overrides [=[
/* Execution-time budget: the executor counts instructions and, every so many, asks
 * ChengyiExecTimeoutCheck whether the call that is running has used up its time. Past the
 * deadline it throws a RangeError that no script can catch for good. */
#define DUK_USE_INTERRUPT_COUNTER
#if defined(__cplusplus)
extern "C"
#endif
duk_bool_t ChengyiExecTimeoutCheck(void *udata);
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) ChengyiExecTimeoutCheck((udata))
/* Built-in functions as light functions: a value that points at the C function instead of an
 * object with properties of its own, so that a new heap builds a few hundred objects fewer.
 * Nothing here reads or sets properties of a built-in function. */
#define DUK_USE_LIGHTFUNC_BUILTINS
]=])

file(READ "${SOURCE_DIR}/duk_config.h" config)
string(FIND "${config}" "${marker}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SOURCE_DIR}/duk_config.h has no place for overriding definitions")
endif()
string(REPLACE "${marker}" "${marker}\n${overrides}" config "${config}")

file(MAKE_DIRECTORY "${OUTPUT_DIR}")
file(WRITE "${OUTPUT_DIR}/duk_config.h.new" "${config}")
file(COPY_FILE "${OUTPUT_DIR}/duk_config.h.new" "${OUTPUT_DIR}/duk_config.h" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT_DIR}/duk_config.h.new")
file(COPY_FILE "${SOURCE_DIR}/duktape.h" "${OUTPUT_DIR}/duktape.h" ONLY_IF_DIFFERENT)

# A heap counts down allocations towards its next voluntary garbage collection, and a new heap
# starts the count at zero: its first allocation after start-up collects, marking and sweeping the
# whole set of built-ins, although a new heap holds nothing to collect. That collection took more
# than a tenth of the CPU time of a new engine. The change starts the count where that collection
# would have set it (a new heap keeps some 400 objects and 450 strings, (400 + 450) / 256 = 3 in
# the count's formula), so that the first collection comes when garbage may be there. Collections
# that an allocation failure forces are unchanged. Source that lacks the line is copied unchanged.
set(heap_started [=[
	res->ms_prevent_count = 0;
	res->pf_prevent_count = 0;
	DUK_ASSERT(res->ms_running == 0);
]=])
set(count_started [=[
	res->ms_prevent_count = 0;
	res->pf_prevent_count = 0;
#if defined(DUK_USE_VOLUNTARY_GC)
	res->ms_trigger_counter =
	    (duk_int_t) (3 * DUK_HEAP_MARK_AND_SWEEP_TRIGGER_MULT + DUK_HEAP_MARK_AND_SWEEP_TRIGGER_ADD);
#endif
	DUK_ASSERT(res->ms_running == 0);
]=])
file(READ "${SOURCE_DIR}/duktape.c" source)
string(FIND "${source}" "${heap_started}" at)
if(at EQUAL -1)
  message(WARNING "${SOURCE_DIR}/duktape.c: no start of a heap's collection count found; "
                  "a new heap collects on its first allocation")
else()
  string(REPLACE "${heap_started}" "${count_started}" source "${source}")
endif()

# An error that no protected call catches ends in the fatal handler, which leaves the heap that
# broke (see OnFatal in script_engine.cpp). On its way there the engine would first make a
# readable text of the error for the handler's message: when the error is that memory ran out,
# making that text runs out too and throws again, without end, until the C stack overflows. The
# change calls the handler at once with a fixed message, as a build that prefers size does.
set(uncaught_readable [=[
#if defined(DUK_USE_PREFER_SIZE)
		duk__uncaught_minimal(thr);
#else
		duk__uncaught_error_aware(thr);
#endif
		DUK_UNREACHABLE();
]=])
set(uncaught_fixed [=[
		(void) duk_fatal(thr, "uncaught error");
		DUK_UNREACHABLE();
]=])
string(FIND "${source}" "${uncaught_readable}" at)
if(at EQUAL -1)
  message(WARNING "${SOURCE_DIR}/duktape.c: no call of the uncaught-error text found; memory that "
                  "runs out outside a protected call may overflow the stack")
else()
  string(REPLACE "${uncaught_readable}" "${uncaught_fixed}" source "${source}")
endif()
file(WRITE "${OUTPUT_DIR}/duktape.c.new" "${source}")
file(COPY_FILE "${OUTPUT_DIR}/duktape.c.new" "${OUTPUT_DIR}/duktape.c" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT_DIR}/duktape.c.new")
