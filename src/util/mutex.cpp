/*
 * Forwards to a pthread mutex and passes its return codes through.
 */
#include "util/mutex.h"

CMutex::CMutex() { pthread_mutex_init(&m_lock, nullptr); }

CMutex::~CMutex() {}

int CMutex::Lock() { return pthread_mutex_lock(&m_lock); }

int CMutex::Unlock() { return pthread_mutex_unlock(&m_lock); }
