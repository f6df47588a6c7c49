/* quillon._lookups: the package's lookups in C, over the library that the
 * package's ctypes side has loaded (the addresses of its functions come from
 * there, so both sides use one library and one handle).
 *
 * Each call converts its paths with the GIL held, then releases the GIL once
 * for all the library's calls of the call (one path, or a batch of a scan).
 * Only the answers that are settled without Python come back: a record, not
 * listed, or the errno of a file that cannot be found. Everything else comes
 * back as a code (SLOW, NAME_FAILED, UNSETTLED), and the package's Python
 * finds the answer as it does without this module.
 *
 * A path takes the fast way when it needs no escaping: a str without
 * surrogates and without NUL, or bytes that are valid UTF-8 without NUL. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The library's types and the two functions called here, as its header
 * declares them. */
typedef uint16_t Unit;
typedef int32_t (*FindFunction)(void* dataBase, const Unit* path, uint32_t* tag, Unit* packageName,
                                uint32_t packageNameCount);
typedef int32_t (*ExistsFunction)(void* dataBase, const Unit* path, uint32_t fileSize);

#define ASK_FILE_SYSTEM_SIZE 0xFFFFFFFFu
#define NO_TAG 0xFFFFFFFFu

/* The codes of answers that the package's Python finds. */
enum { CODE_SLOW = 1, CODE_NAME_FAILED = 2, CODE_UNSETTLED = 3 };

/* ---- Paths -------------------------------------------------------------- */

/* A path in both forms: the library's units and the system's bytes. */
/* Units that most paths fit in, without an allocation. */
#define INLINE_UNITS 256

typedef struct {
  PyObject* given;    /* os.fspath of the path: owns the bytes of `system` */
  PyObject* decoded;  /* the str decoded from bytes, if any */
  const char* system; /* NUL-terminated, as open() takes it; see PathSystem */
  Unit* units;        /* NUL-terminated UTF-16LE: `inline` or PyMem_Malloc'd */
  Unit inlineUnits[INLINE_UNITS];
} Path;

static void PathRelease(Path* path) {
  if (path->units != path->inlineUnits) PyMem_Free(path->units);
  Py_XDECREF(path->decoded);
  Py_XDECREF(path->given);
  path->given = NULL;
  path->decoded = NULL;
  path->system = NULL;
  path->units = NULL;
}

/* 1 when the path took the fast form; 0 when the package's Python must take
 * it (what is no path, NUL, escaping), with no error set; -1 on an error. */
static int PathFrom(PyObject* item, Path* path) {
  path->decoded = NULL;
  path->system = NULL;
  path->units = NULL;
  path->given = PyOS_FSPath(item);
  if (path->given == NULL) {
    PyErr_Clear();
    return 0;
  }
  PyObject* text;
  if (PyBytes_Check(path->given)) {
    path->system = PyBytes_AS_STRING(path->given);
    path->decoded = PyUnicode_DecodeUTF8(path->system, PyBytes_GET_SIZE(path->given), NULL);
    if (path->decoded == NULL) {
      PyErr_Clear();
      PathRelease(path);
      return 0;
    }
    text = path->decoded;
  } else {
    text = path->given;
  }
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  /* Each code point is one unit, or two above U+FFFF. */
  path->units = 2 * length < INLINE_UNITS ? path->inlineUnits : PyMem_Malloc(sizeof(Unit) * (size_t)(2 * length + 1));
  if (path->units == NULL) {
    PathRelease(path);
    PyErr_NoMemory();
    return -1;
  }
  size_t out = 0;
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) {
      PathRelease(path);
      return 0;
    }
    if (c < 0x10000) {
      path->units[out++] = (Unit)c;
    } else {
      path->units[out++] = (Unit)(0xD800 + ((c - 0x10000) >> 10));
      path->units[out++] = (Unit)(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  path->units[out] = 0;
  return 1;
}

/* The system's form of a path that PathFrom took (UTF-8, as the str has no
 * surrogates); 0 on an error, which is set. */
static int PathSystem(Path* path) {
  if (path->system == NULL) path->system = PyUnicode_AsUTF8(path->given);
  return path->system != NULL;
}

/* ---- The answers of one path, without the GIL --------------------------- */

typedef enum { FOUND, NAME_FAILED, NOT_LISTED, NO_SUCH_FILE, UNSETTLED } Outcome;

typedef struct {
  Outcome outcome;
  uint32_t tag;
  int error;     /* NO_SUCH_FILE: the errno of stat() */
  uint32_t size; /* NOT_LISTED: the size the name lookup takes */
  int named;     /* NOT_LISTED, in a scan: listed by name and size */
} Answer;

/* After a miss, what the package says of the file without opening it again:
 * a readable regular file was hashed (or has no hash) and is not listed; a
 * path that stat() refuses gives its errno; anything else is for Python.
 * The owner's read bit decides for the owner (no access list overrides it);
 * for anyone else the system is asked. A file whose blocks hold none of its
 * size is anything else too: the files of /sys give a size they do not
 * hold, the library's read of them fails, and only a second open tells
 * that from a file of holes. */
static void ExplainMiss(const char* system, Answer* answer) {
  struct stat status;
  if (stat(system, &status) != 0) {
    answer->outcome = NO_SUCH_FILE;
    answer->error = errno;
  } else if (S_ISREG(status.st_mode) && (status.st_size == 0 || status.st_blocks > 0) &&
             ((status.st_uid == geteuid() && (status.st_mode & S_IRUSR) != 0) ||
              faccessat(AT_FDCWD, system, R_OK, AT_EACCESS) == 0)) {
    answer->outcome = NOT_LISTED;
    answer->size = (uint32_t)((uint64_t)status.st_size & 0xFFFFFFFFu);
  } else {
    answer->outcome = UNSETTLED;
  }
}

/* ---- The type ----------------------------------------------------------- */

typedef struct {
  PyObject_HEAD void* handle;
  FindFunction find;
  ExistsFunction exists;
  uint32_t nameCapacity;
  PyObject* recordType;
  PyObject* scanResultType;
  PyObject* statuses[4]; /* "content", "name", "unknown", "error" */
  Py_ssize_t users;
  int closed;
  int waiting;
  PyThread_type_lock idle; /* held while no closer waits; released by the last call to leave */
} Lookups;

static int Enter(Lookups* self) {
  if (self->closed) {
    PyErr_SetString(PyExc_ValueError, "operation on a closed database");
    return -1;
  }
  ++self->users;
  return 0;
}

static void Leave(Lookups* self) {
  if (--self->users == 0 && self->waiting) {
    self->waiting = 0;
    PyThread_release_lock(self->idle);
  }
}

static uintptr_t AddressOf(PyObject* value) { return (uintptr_t)PyLong_AsUnsignedLongLong(value); }

static int LookupsInit(Lookups* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"handle", "find", "exists", "name_capacity", "record", "scan_result", NULL};
  PyObject *handle, *find, *exists, *record, *scanResult;
  unsigned int capacity;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!O!O!IOO", keywords, &PyLong_Type, &handle, &PyLong_Type, &find,
                                   &PyLong_Type, &exists, &capacity, &record, &scanResult)) {
    return -1;
  }
  if (self->idle != NULL || capacity == 0) {
    PyErr_SetString(PyExc_ValueError, "Lookups takes one handle once, and a name capacity above 0");
    return -1;
  }
  self->handle = (void*)AddressOf(handle);
  /* The addresses of the library's functions, as ctypes has them, to
   * function pointers: through an integer, as the platform's ABI allows. */
  self->find = (FindFunction)AddressOf(find);
  self->exists = (ExistsFunction)AddressOf(exists);
  if (PyErr_Occurred()) return -1;
  self->nameCapacity = capacity;
  const char* names[4] = {"content", "name", "unknown", "error"};
  for (int i = 0; i < 4; ++i) {
    self->statuses[i] = PyUnicode_InternFromString(names[i]);
    if (self->statuses[i] == NULL) return -1;
  }
  Py_INCREF(record);
  self->recordType = record;
  Py_INCREF(scanResult);
  self->scanResultType = scanResult;
  self->idle = PyThread_allocate_lock();
  if (self->idle == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  PyThread_acquire_lock(self->idle, WAIT_LOCK);
  return 0;
}

static void LookupsDealloc(Lookups* self) {
  Py_XDECREF(self->recordType);
  Py_XDECREF(self->scanResultType);
  for (int i = 0; i < 4; ++i) Py_XDECREF(self->statuses[i]);
  if (self->idle != NULL) {
    PyThread_release_lock(self->idle);
    PyThread_free_lock(self->idle);
  }
  Py_TYPE(self)->tp_free((PyObject*)self);
}

/* A subclass of tuple (a NamedTuple) made of `values`, as tuple.__new__ makes it. */
static PyObject* TupleOf(PyObject* type, PyObject* values) {
  if (values == NULL) return NULL;
  PyObject* arguments = PyTuple_Pack(1, values);
  Py_DECREF(values);
  if (arguments == NULL) return NULL;
  PyObject* made = PyTuple_Type.tp_new((PyTypeObject*)type, arguments, NULL);
  Py_DECREF(arguments);
  return made;
}

static PyObject* RecordOf(Lookups* self, uint32_t tag, const Unit* name) {
  size_t length = 0;
  while (length < self->nameCapacity && name[length] != 0) ++length;
  int order = -1; /* little-endian */
  PyObject* package = PyUnicode_DecodeUTF16((const char*)name, (Py_ssize_t)(2 * length), "surrogatepass", &order);
  if (package == NULL) return NULL;
  PyObject* number = PyLong_FromUnsignedLong(tag);
  if (number == NULL) {
    Py_DECREF(package);
    return NULL;
  }
  PyObject* values = PyTuple_New(2);
  if (values == NULL) {
    Py_DECREF(package);
    Py_DECREF(number);
    return NULL;
  }
  PyTuple_SET_ITEM(values, 0, number);
  PyTuple_SET_ITEM(values, 1, package);
  return TupleOf(self->recordType, values);
}

/* The OSError (or its subclass for the errno) of a path stat() refused. */
static PyObject* OsErrorOf(int code, PyObject* filename) {
  return PyObject_CallFunction(PyExc_OSError, "isO", code, strerror(code), filename);
}

static PyObject* Code(int code) { return PyLong_FromLong(code); }

/* ---- Methods ------------------------------------------------------------ */

static PyObject* LookupsEnter(Lookups* self, PyObject* unused) {
  (void)unused;
  if (Enter(self) != 0) return NULL;
  PyObject* handle = PyLong_FromVoidPtr(self->handle);
  if (handle == NULL) Leave(self);
  return handle;
}

static PyObject* LookupsLeave(Lookups* self, PyObject* unused) {
  (void)unused;
  if (self->users > 0) Leave(self);
  Py_RETURN_NONE;
}

static PyObject* LookupsRetire(Lookups* self, PyObject* unused) {
  (void)unused;
  if (self->closed) Py_RETURN_FALSE;
  self->closed = 1;
  while (self->users > 0) {
    self->waiting = 1;
    Py_BEGIN_ALLOW_THREADS
    PyThread_acquire_lock(self->idle, WAIT_LOCK);
    Py_END_ALLOW_THREADS
  }
  Py_RETURN_TRUE;
}

static PyObject* LookupsFind(Lookups* self, PyObject* item) {
  Path path;
  const int taken = PathFrom(item, &path);
  if (taken <= 0) return taken < 0 ? NULL : Code(CODE_SLOW);
  if (!PathSystem(&path) || Enter(self) != 0) {
    PathRelease(&path);
    return NULL;
  }
  Unit* name = PyMem_Malloc(sizeof(Unit) * self->nameCapacity);
  if (name == NULL) {
    Leave(self);
    PathRelease(&path);
    return PyErr_NoMemory();
  }
  Answer answer = {UNSETTLED, NO_TAG, 0, 0, 0};
  PyThreadState* saved = PyEval_SaveThread();
  const int32_t result = self->find(self->handle, path.units, &answer.tag, name, self->nameCapacity);
  if (result == 1) {
    answer.outcome = FOUND;
  } else if (answer.tag != NO_TAG) {
    answer.outcome = NAME_FAILED;
  } else {
    ExplainMiss(path.system, &answer);
  }
  PyEval_RestoreThread(saved);
  Leave(self);
  PyObject* found;
  switch (answer.outcome) {
    case FOUND:
      found = RecordOf(self, answer.tag, name);
      break;
    case NOT_LISTED:
      found = Py_NewRef(Py_None);
      break;
    case NO_SUCH_FILE: {
      PyObject* error = OsErrorOf(answer.error, path.given);
      if (error != NULL) {
        PyErr_SetObject((PyObject*)Py_TYPE(error), error);
        Py_DECREF(error);
      }
      found = NULL;
      break;
    }
    case NAME_FAILED:
      found = Code(CODE_NAME_FAILED);
      break;
    default:
      found = Code(CODE_UNSETTLED);
      break;
  }
  PyMem_Free(name);
  PathRelease(&path);
  return found;
}

static PyObject* LookupsExists(Lookups* self, PyObject* const* args, Py_ssize_t count) {
  if (count != 2) {
    PyErr_SetString(PyExc_TypeError, "exists takes a path and a size");
    return NULL;
  }
  const unsigned long size = PyLong_AsUnsignedLong(args[1]);
  if (PyErr_Occurred()) return NULL;
  if (size > 0xFFFFFFFFul) {
    PyErr_SetString(PyExc_OverflowError, "a size is 32 bits wide");
    return NULL;
  }
  Path path;
  const int taken = PathFrom(args[0], &path);
  if (taken <= 0) return taken < 0 ? NULL : Code(CODE_SLOW);
  if ((size == ASK_FILE_SYSTEM_SIZE && !PathSystem(&path)) || Enter(self) != 0) {
    PathRelease(&path);
    return NULL;
  }
  int error = 0;
  PyThreadState* saved = PyEval_SaveThread();
  const int32_t listed = self->exists(self->handle, path.units, (uint32_t)size);
  /* Not listed, with the size asked of the file system: a file that is not
   * there is an error, as in the package's Python. */
  struct stat status;
  if (listed != 1 && size == ASK_FILE_SYSTEM_SIZE && stat(path.system, &status) != 0) error = errno;
  PyEval_RestoreThread(saved);
  Leave(self);
  PyObject* answer = NULL;
  if (error != 0) {
    PyObject* raised = OsErrorOf(error, path.given);
    if (raised != NULL) {
      PyErr_SetObject((PyObject*)Py_TYPE(raised), raised);
      Py_DECREF(raised);
    }
  } else {
    answer = PyBool_FromLong(listed == 1);
  }
  PathRelease(&path);
  return answer;
}

/* The verdict of the scan on each path of a list: a ScanResult, or None
 * where the package's Python gives it. */
static PyObject* LookupsScan(Lookups* self, PyObject* items) {
  if (!PyList_Check(items)) {
    PyErr_SetString(PyExc_TypeError, "scan takes a list of paths");
    return NULL;
  }
  const Py_ssize_t count = PyList_GET_SIZE(items);
  Path* paths = PyMem_Calloc((size_t)count + 1, sizeof(Path));
  Answer* answers = PyMem_Calloc((size_t)count + 1, sizeof(Answer));
  Unit* names = PyMem_Malloc(sizeof(Unit) * self->nameCapacity * ((size_t)count + 1));
  PyObject* results = NULL;
  if (paths == NULL || answers == NULL || names == NULL) {
    PyErr_NoMemory();
    goto done;
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    const int taken = PathFrom(PyList_GET_ITEM(items, i), &paths[i]);
    if (taken < 0 || (taken > 0 && !PathSystem(&paths[i]))) goto done;
  }
  if (Enter(self) != 0) goto done;
  PyThreadState* saved = PyEval_SaveThread();
  for (Py_ssize_t i = 0; i < count; ++i) {
    Answer* answer = &answers[i];
    answer->outcome = UNSETTLED;
    answer->tag = NO_TAG;
    if (paths[i].units == NULL) continue; /* for Python */
    Unit* name = names + (size_t)i * self->nameCapacity;
    if (self->find(self->handle, paths[i].units, &answer->tag, name, self->nameCapacity) == 1) {
      answer->outcome = FOUND;
    } else if (answer->tag != NO_TAG) {
      answer->outcome = NAME_FAILED;
    } else {
      ExplainMiss(paths[i].system, answer);
      /* Not listed by content: the name and the size that stat() gave decide. */
      if (answer->outcome == NOT_LISTED && self->exists(self->handle, paths[i].units, answer->size) == 1) {
        answer->named = 1;
      }
    }
  }
  PyEval_RestoreThread(saved);
  Leave(self);
  results = PyList_New(count);
  if (results == NULL) goto done;
  for (Py_ssize_t i = 0; i < count; ++i) {
    const Answer* answer = &answers[i];
    PyObject* given = PyList_GET_ITEM(items, i);
    PyObject* values = NULL;
    switch (answer->outcome) {
      case FOUND: {
        PyObject* record = RecordOf(self, answer->tag, names + (size_t)i * self->nameCapacity);
        if (record != NULL) values = Py_BuildValue("(OONN)", given, self->statuses[0], record, Py_NewRef(Py_None));
        break;
      }
      case NOT_LISTED:
        values = Py_BuildValue("(OOOO)", given, self->statuses[answer->named ? 1 : 2], Py_None, Py_None);
        break;
      case NO_SUCH_FILE: {
        PyObject* error = OsErrorOf(answer->error, paths[i].given);
        if (error != NULL) values = Py_BuildValue("(OOON)", given, self->statuses[3], Py_None, error);
        break;
      }
      default:
        PyList_SET_ITEM(results, i, Py_NewRef(Py_None));
        continue;
    }
    PyObject* result = TupleOf(self->scanResultType, values);
    if (result == NULL) {
      Py_CLEAR(results);
      goto done;
    }
    PyList_SET_ITEM(results, i, result);
  }
done:
  if (paths != NULL) {
    for (Py_ssize_t i = 0; i < count; ++i) PathRelease(&paths[i]);
  }
  PyMem_Free(paths);
  PyMem_Free(answers);
  PyMem_Free(names);
  return results;
}

static PyObject* LookupsClosed(Lookups* self, void* unused) {
  (void)unused;
  return PyBool_FromLong(self->closed);
}

static PyMethodDef LookupsMethods[] = {
    {"enter", (PyCFunction)LookupsEnter, METH_NOARGS, "The handle, for one call; leave() ends the call."},
    {"leave", (PyCFunction)LookupsLeave, METH_NOARGS, "Ends a call that enter() began."},
    {"retire", (PyCFunction)LookupsRetire, METH_NOARGS,
     "Refuses every later call and waits for those running; False when already retired."},
    {"find", (PyCFunction)LookupsFind, METH_O, "A Record, None, or a code for the package's Python."},
    {"exists", (PyCFunction)(void (*)(void))LookupsExists, METH_FASTCALL,
     "exists(path, size): a bool, or a code for the package's Python."},
    {"scan", (PyCFunction)LookupsScan, METH_O, "A ScanResult for each path of a list, or None for Python."},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef LookupsGetSet[] = {
    {"closed", (getter)LookupsClosed, NULL, "Whether retire() has run.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyTypeObject LookupsType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "quillon._lookups.Lookups",
    .tp_basicsize = sizeof(Lookups),
    .tp_dealloc = (destructor)LookupsDealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "The lookups of one open handle of the library.",
    .tp_methods = LookupsMethods,
    .tp_getset = LookupsGetSet,
    .tp_init = (initproc)LookupsInit,
    .tp_new = PyType_GenericNew,
};

static struct PyModuleDef Module = {
    PyModuleDef_HEAD_INIT, .m_name = "quillon._lookups", .m_doc = "The package's lookups in C.", .m_size = -1,
};

PyMODINIT_FUNC PyInit__lookups(void) {
  if (PyType_Ready(&LookupsType) < 0) return NULL;
  PyObject* module = PyModule_Create(&Module);
  if (module == NULL) return NULL;
  if (PyModule_AddObjectRef(module, "Lookups", (PyObject*)&LookupsType) < 0 ||
      PyModule_AddIntConstant(module, "SLOW", CODE_SLOW) < 0 ||
      PyModule_AddIntConstant(module, "NAME_FAILED", CODE_NAME_FAILED) < 0 ||
      PyModule_AddIntConstant(module, "UNSETTLED", CODE_UNSETTLED) < 0) {
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
