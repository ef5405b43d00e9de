/* Preloaded into the thread sanitizer's test programs. Qt starts a process
 * with clone(CLONE_VM | CLONE_VFORK): the child runs in the parent's memory
 * until it execs, and what it does there lands in the sanitizer's record of
 * the parent's thread, which then shows data that a mutex guards as raced.
 * Here such a clone copies the memory instead, as fork does; the parent still
 * learns of the child's exec or its failure through Qt's own pipe. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/types.h>

typedef int (*Clone)(int (*)(void*), void*, int, void*, ...);

int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    va_list rest;
    va_start(rest, arg);
    pid_t* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    static Clone real;
    if (!real) real = (Clone)dlsym(RTLD_NEXT, "clone");
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK) && !(flags & CLONE_THREAD)) flags &= ~(CLONE_VM | CLONE_VFORK);
    return real(fn, stack, flags, arg, parentTid, tls, childTid);
}
