#include "framework/ofx/parameter_ofx.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "framework/ofx/ofx_host.h"
#include "framework/ofx/parameter_value.h"
#include "ofxsImageEffect.h"

DescribeHost current_describe_host()
{
    DescribeHost host;
    if (const OFX::ImageEffectHostDescription* description =
            OFX::getImageEffectHostDescription()) {
        host.name = description->hostName;
        host.max_pages = description->maxPages;
        host.rows = description->pageRowCount;
        host.columns = description->pageColumnCount;
    }
    return host;
}

bool uses_pages(const DescribeHost& host)
{
    return host.name != fusion_host_name && host.max_pages > 0 && host.rows > 0 &&
           host.columns > 0;
}

double slider_increment(double display_span)
{
    // Smallest step of the series; also the answer when there is no finite span to divide.
    constexpr double first_increment = 1e-7;
    // Most steps a host slider is given over its display range.
    constexpr double max_steps = 500.0;
    if (!std::isfinite(display_span))
        return first_increment;
    double increment = first_increment;
    while (display_span / increment > max_steps) {
        increment *= 5.0;
        if (display_span / increment < max_steps)
            break;
        increment *= 2.0;
    }
    return increment;
}

void describe_clips(OFX::ImageEffectDescriptor& desc)
{
    OFX::ClipDescriptor* source = desc.defineClip("Source");
    source->addSupportedComponent(OFX::ePixelComponentRGBA);
    source->setTemporalClipAccess(false);
    source->setSupportsTiles(false);
    source->setIsMask(false);

    OFX::ClipDescriptor* output = desc.defineClip("Output");
    output->addSupportedComponent(OFX::ePixelComponentRGBA);
    output->setSupportsTiles(false);
    output->setIsMask(false);
}

namespace {

// The page state of one walk. Entries are counted in rows of the current column; a full column
// is closed by a skip-column marker and a full page opens the next one, up to the host's page
// count. Entries beyond the last page's last column stay on that page without further markers,
// so a long list never asks the host for a page it does not have.
class PageLayout {
public:
    PageLayout(OFX::ImageEffectDescriptor& desc, const std::string& label, const DescribeHost& host)
        : desc_(desc), label_(label), max_pages_(host.max_pages), rows_(host.rows),
          columns_(host.columns)
    {
        open_page(label_);
    }

    void add(const OFX::ParamDescriptor& entry) { page_->addChild(entry); }

    // One counted entry (every entry the walk does not skip, page child or not).
    void count()
    {
        if (overflow_)
            return;
        ++row_;
        if (row_ <= rows_)
            return;
        page_->addChild(OFX::PageParamDescriptor::gSkipColumn);
        ++column_;
        row_ = 1;
        if (column_ <= columns_)
            return;
        if (page_number_ >= max_pages_) {
            overflow_ = true;
            return;
        }
        ++page_number_;
        char number[16];
        std::snprintf(number, sizeof number, "%i", page_number_);
        open_page(label_ + " Page " + number);
        row_ = 1;
        column_ = 1;
    }

private:
    void open_page(const std::string& name)
    {
        page_ = desc_.definePageParam(name);
        desc_.setPageParamOrder(*page_);
    }

    OFX::ImageEffectDescriptor& desc_;
    const std::string& label_;
    const int max_pages_;
    const int rows_;
    const int columns_;
    OFX::PageParamDescriptor* page_ = nullptr;
    int page_number_ = 1;
    int row_ = 1;
    int column_ = 1;
    bool overflow_ = false;
};

void set_labels(OFX::ParamDescriptor& param, const std::string& label)
{
    if (!label.empty())
        param.setLabels(label, label, label);
}

enum class RangeRule { plain, toxik, assimilator };

RangeRule range_rule(const std::string& host_name)
{
    if (host_name == toxik_host_name)
        return RangeRule::toxik;
    if (host_name == assimilator_host_name)
        return RangeRule::assimilator;
    return RangeRule::plain;
}

// Floats and angles share their ranges; the definitions differ only in type.
template <class Def>
void set_double_ranges(OFX::DoubleParamDescriptor& param, const Def& def, RangeRule rule)
{
    if (rule == RangeRule::toxik)
        param.setDisplayRange(def.min, def.max);
    else
        param.setDisplayRange(def.display_min, def.display_max);
    param.setRange(def.min, def.max);
    if (rule != RangeRule::plain)
        param.setIncrement(slider_increment(def.display_max - def.display_min));
}

// Properties every value parameter gets from its definition (groups on pages get none).
void set_common(OFX::ValueParamDescriptor& param, const xParameterDef& def,
                const OFX::GroupParamDescriptor* parent)
{
    set_labels(param, def.label);
    if (!def.hint.empty())
        param.setHint(def.hint);
    param.setAnimates(def.animates);
    param.setEnabled(def.enabled);
    if (parent)
        param.setParent(*parent);
}

// A layer becomes an optional input clip; it is never a page child.
void describe_layer(OFX::ImageEffectDescriptor& desc, const xLayerDef& def)
{
    OFX::ClipDescriptor* clip = desc.defineClip(def.name);
    clip->addSupportedComponent(OFX::ePixelComponentRGBA);
    clip->setTemporalClipAccess(def.temporal_access);
    clip->setOptional(true);
    clip->setSupportsTiles(false);
    clip->setIsMask(def.is_mask);
    if (!def.label.empty())
        clip->setLabels(def.label, def.label, def.label);
}

// The host parameter of a value definition, with its type's own properties; null for a
// definition type that defines no value parameter.
OFX::ValueParamDescriptor* define_value(OFX::ImageEffectDescriptor& desc,
                                        const xParameterDef& base, RangeRule rule)
{
    if (const auto* def = dynamic_cast<const xRGBADef*>(&base)) {
        if (def->alpha_id < 0) {
            OFX::RGBParamDescriptor* param = desc.defineRGBParam(def->name);
            param->setDefault(def->r, def->g, def->b);
            return param;
        }
        OFX::RGBAParamDescriptor* param = desc.defineRGBAParam(def->name);
        param->setDefault(def->r, def->g, def->b, def->a);
        return param;
    }
    if (const auto* def = dynamic_cast<const xIntSliderDef*>(&base)) {
        OFX::IntParamDescriptor* param = desc.defineIntParam(def->name);
        param->setDisplayRange(def->display_min, def->display_max);
        param->setRange(def->min, def->max);
        param->setDefault(def->default_value);
        return param;
    }
    if (const auto* def = dynamic_cast<const xFloatDef*>(&base)) {
        OFX::DoubleParamDescriptor* param = desc.defineDoubleParam(def->name);
        param->setDefault(def->default_value);
        set_double_ranges(*param, *def, rule);
        return param;
    }
    if (const auto* def = dynamic_cast<const xAngleDef*>(&base)) {
        OFX::DoubleParamDescriptor* param = desc.defineDoubleParam(def->name);
        param->setDefault(def->default_value);
        set_double_ranges(*param, *def, rule);
        param->setDoubleType(OFX::eDoubleTypeAngle);
        return param;
    }
    if (const auto* def = dynamic_cast<const xCheckboxDef*>(&base)) {
        OFX::BooleanParamDescriptor* param = desc.defineBooleanParam(def->name);
        param->setDefault(def->default_value);
        return param;
    }
    if (const auto* def = dynamic_cast<const xChoiceDef*>(&base)) {
        OFX::ChoiceParamDescriptor* param = desc.defineChoiceParam(def->name);
        param->setDefault(def->default_index - 1);
        for (const std::string& option : def->options)
            param->appendOption(option);
        return param;
    }
    if (const auto* def = dynamic_cast<const xPoint2dDef*>(&base)) {
        OFX::Double2DParamDescriptor* param = desc.defineDouble2DParam(def->name);
        param->setDoubleType(OFX::eDoubleTypeNormalisedXYAbsolute);
        param->setDefault(def->x, def->y);
        return param;
    }
    return nullptr;
}

}  // namespace

void describe_parameters(OFX::ImageEffectDescriptor& desc, const ParameterList& list,
                         const std::string& plugin_label)
{
    const DescribeHost host = current_describe_host();
    const RangeRule rule = range_rule(host.name);
    std::unique_ptr<PageLayout> pages;
    if (uses_pages(host))
        pages = std::make_unique<PageLayout>(desc, plugin_label, host);
    // Groups opened and not yet closed, innermost last; only used without pages.
    std::vector<OFX::GroupParamDescriptor*> open_groups;

    for (const xParameterBase* entry : list) {
        const xParameterDef& base = entry->definition();
        if (base.excluded)
            continue;
        const OFX::GroupParamDescriptor* parent = open_groups.empty() ? nullptr
                                                                      : open_groups.back();
        OFX::ValueParamDescriptor* value = nullptr;

        if (dynamic_cast<const xGroupDef*>(&base)) {
            if (pages) {
                OFX::StringParamDescriptor* text = desc.defineStringParam(base.name);
                set_labels(*text, base.label);
                text->setStringType(OFX::eStringTypeLabel);
                text->setDefault("");
                pages->add(*text);
            } else {
                OFX::GroupParamDescriptor* group = desc.defineGroupParam(base.name);
                set_labels(*group, base.label);
                if (parent)
                    group->setParent(*parent);
                open_groups.push_back(group);
            }
        } else if (dynamic_cast<const xGroupEndDef*>(&base)) {
            if (!pages && !open_groups.empty())
                open_groups.pop_back();
        } else if (const auto* layer = dynamic_cast<const xLayerDef*>(&base)) {
            describe_layer(desc, *layer);
        } else {
            value = define_value(desc, base, rule);
        }

        if (value) {
            if (pages)
                pages->add(*value);
            set_common(*value, base, pages ? nullptr : parent);
        }
        if (pages)
            pages->count();
    }
}
