#include "toolkit/accessible_control.h"

#include <commctrl.h>
#include <oleacc.h>

#include <atomic>
#include <memory>
#include <utility>

#include "toolkit/system_library.h"
#include "toolkit/unique_handle.h"

namespace corvalen {

namespace {

constexpr UINT_PTR kAccessibleSubclass = 2;

// Spelt out here: the IID_IAccessible of mingw-w64's import library does not
// match the one oleacc answers to (calls through it fail with E_NOINTERFACE).
constexpr GUID kIAccessible = {0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

struct AccessibleTraits {
    using Handle = IAccessible*;
    static Handle empty() noexcept { return nullptr; }
    static bool valid(Handle h) noexcept { return h != nullptr; }
    static void close(Handle h) noexcept { h->Release(); }
};
using AccessiblePointer = UniqueHandle<AccessibleTraits>;

bool isSelf(const VARIANT& child) noexcept { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// The system's accessible object for the control, with the facts answered
// first. Everything else goes to the system's object as it is.
class FactsFirst final : public IAccessible {
public:
    FactsFirst(AccessiblePointer system, std::shared_ptr<const AccessibleFacts> facts) noexcept
        : system_(std::move(system)), facts_(std::move(facts)) {}
    FactsFirst(const FactsFirst&) = delete;
    FactsFirst& operator=(const FactsFirst&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IDispatch) || ::IsEqualIID(iid, kIAccessible)) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return system_.get()->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
        return system_.get()->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
        return system_.get()->GetIDsOfNames(iid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argument) override {
        return system_.get()->Invoke(id, iid, locale, flags, params, result, exception, argument);
    }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return system_.get()->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override { return system_.get()->get_accChildCount(count); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        return system_.get()->get_accChild(child, out);
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (!isSelf(child) || facts_->name.empty()) return system_.get()->get_accName(child, name);
        if (!name) return E_POINTER;
        *name = ::SysAllocStringLen(facts_->name.data(), static_cast<UINT>(facts_->name.size()));
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        return system_.get()->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
        return system_.get()->get_accDescription(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        if (!isSelf(child) || facts_->role == 0) return system_.get()->get_accRole(child, role);
        if (!role) return E_POINTER;
        role->vt = VT_I4;
        role->lVal = facts_->role;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        const HRESULT hr = system_.get()->get_accState(child, state);
        if (FAILED(hr) || !isSelf(child) || !state || state->vt != VT_I4) return hr;
        if (facts_->selectable) state->lVal |= STATE_SYSTEM_SELECTABLE;
        if (facts_->selected) state->lVal |= STATE_SYSTEM_SELECTED;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override { return system_.get()->get_accHelp(child, help); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
        return system_.get()->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
        return system_.get()->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return system_.get()->get_accFocus(child); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
        return system_.get()->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        return system_.get()->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override { return system_.get()->accSelect(flags, child); }
    HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override {
        return system_.get()->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
        return system_.get()->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override {
        return system_.get()->accHitTest(x, y, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        return system_.get()->accDoDefaultAction(child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override { return system_.get()->put_accName(child, name); }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
        return system_.get()->put_accValue(child, value);
    }

private:
    ~FactsFirst() = default;

    AccessiblePointer system_;
    std::shared_ptr<const AccessibleFacts> facts_;
    std::atomic<ULONG> references_{1};
};

// The object handed to the reader, as the WM_GETOBJECT answer; 0 (the
// system's own answer) when oleacc cannot be had.
LRESULT answerClientObject(HWND window, WPARAM wp, const AccessibleFacts& facts) noexcept {
    // Loaded only once a reader asks: most runs never meet one.
    if (!systemLibraryReady("oleacc.dll") || !systemLibraryReady("oleaut32.dll")) return 0;
    IAccessible* made = nullptr;
    if (FAILED(::CreateStdAccessibleObject(window, OBJID_CLIENT, kIAccessible, reinterpret_cast<void**>(&made))) || !made)
        return 0;
    AccessiblePointer system(made);
    auto* wrapped = new (std::nothrow) FactsFirst(std::move(system), facts.shared_from_this());
    if (!wrapped) return 0;
    // The answer holds its own reference; ours goes either way.
    const LRESULT answer = ::LresultFromObject(kIAccessible, wp, static_cast<IAccessible*>(wrapped));
    wrapped->Release();
    return answer > 0 ? answer : 0;
}

LRESULT CALLBACK accessibleProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) noexcept {
    if (msg == WM_NCDESTROY) ::RemoveWindowSubclass(hwnd, &accessibleProc, kAccessibleSubclass);
    if (msg == WM_GETOBJECT && static_cast<LONG>(lp) == OBJID_CLIENT)
        if (LRESULT answer = answerClientObject(hwnd, wp, *reinterpret_cast<const AccessibleFacts*>(data))) return answer;
    return ::DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

void answerAccessibleQueries(HWND window, AccessibleFacts& facts) noexcept {
    ::SetWindowSubclass(window, &accessibleProc, kAccessibleSubclass, reinterpret_cast<DWORD_PTR>(&facts));
}

}  // namespace corvalen
