#pragma once

#include "omFieldType.h"
#include "omFormText.h"

// The setting of a field-link field in a form (Base: the form's field setting
// class): it wraps the setting of the linked field's kind (the inner setting,
// type code "it") and mirrors its "l" and "f". The wrapper owns its inner
// setting.
template <class Base>
class omFormInnerSetting : public Base
{
public:
    explicit omFormInnerSetting(int id) : Base(id) { this->t = Enums::FT_FieldLink; }
    omFormInnerSetting(const omFormInnerSetting &other) : Base(other), inner(Base::clone(other.inner)) {}
    // The copy takes a clone of the inner setting: each wrapper owns its own.
    omFormInnerSetting &operator=(const omFormInnerSetting &other)
    {
        if (this != &other) {
            Base *copy = Base::clone(other.inner);
            Base::operator=(other);
            delete inner;
            inner = copy;
        }
        return *this;
    }
    ~omFormInnerSetting() override { delete inner; }

    void fromJson(const QJsonObject &o) override
    {
        if (!inner)
            return;
        inner->fromJson(o);
        mirrorInner();
    }

    void fromXml(const QDomNode &node) override
    {
        if (!inner)
            return;
        inner->fromXml(node);
        mirrorInner();
    }

    // The writers show the inner setting's "l" and "f" (which the wrapper
    // mirrors) without touching the wrapper itself.
    QJsonObject toJson() const override
    {
        if (!inner)
            return QJsonObject();
        QJsonObject o = inner->toJson();
        o.insert("t", this->t);
        o.insert("it", inner->t);
        return o;
    }

    QString toXml() const override
    {
        if (!inner)
            return QString();
        return omFormText::wrapInnerXml(inner->toXml(), this->t, inner->t);
    }

    // Installs `newInner` (taking ownership, deleting the one before). Wrapper
    // and new inner setting get the "l" and "f" of the one before (false and 0
    // when there was none).
    void setInner(Base *newInner)
    {
        if (newInner == inner)
            return;
        const bool oldL = inner ? inner->l : false;
        const int oldF = inner ? inner->f : 0;
        delete inner;
        inner = newInner;
        if (inner) {
            this->l = inner->l = oldL;
            this->f = inner->f = oldF;
        }
    }

    Base *inner = nullptr;

private:
    void mirrorInner()
    {
        this->l = inner->l;
        this->f = inner->f;
    }
};
